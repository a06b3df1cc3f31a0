/*
 * Stores the address of ScaleBy3, so this object too carries the inline function's body.
 */
#include "SharedHelper.h"

int (*gScaleSse41)(int) = ScaleBy3;
