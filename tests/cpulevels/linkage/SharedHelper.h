#pragma once
// A helper shared by two kernel files of the symbol check's own test; built
// with QXAA_HELPER_LINKAGE empty it has external linkage, the fault the check
// must find.
QXAA_HELPER_LINKAGE inline int ScaleBy3(int x) { return 3 * x; }
