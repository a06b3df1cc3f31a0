/*
 * Hands the command line to FeaturesToolMain and returns its exit status.
 */
#include "FeaturesTool.h"

int main(int argc, char** argv) { return features::FeaturesToolMain(argc, argv); }
