// qxaa-check: reports what is wrong with the device files of
// libQxActionAssessment.so below a sysroot (see DeviceCheck.h).
#include "DeviceCheck.h"

int main(int argc, char** argv) { return devicecheck::CheckToolMain(argc, argv); }
