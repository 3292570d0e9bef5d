// The class Base64Stream of VTBase64: Base64 over a stream of pieces, with
// the unfinished group kept between calls and the encoded text broken into
// lines with one configurable character.
#pragma once

#include "PluginGlue.h"

extern REALclassDefinition Base64StreamClass;
