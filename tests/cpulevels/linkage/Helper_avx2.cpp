/*
 * Stores the address of ScaleBy3, which makes this object carry the inline function's body.
 */
#include "SharedHelper.h"

int (*gScaleAvx2)(int) = ScaleBy3;
