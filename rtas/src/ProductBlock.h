#pragma once
// The plug-in's product block. The classes read it only through rtasConf(),
// so test builds of the plug-in can carry another block.
#include "ProductConf.h"

const ProductConf& rtasConf();
