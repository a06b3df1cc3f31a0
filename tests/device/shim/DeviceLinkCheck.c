/* Linked, never run: see CMakeLists.txt. */
#include "QxActionAssessment.h"

int main(void) { return GetVersion() != NULL ? 0 : 1; }
