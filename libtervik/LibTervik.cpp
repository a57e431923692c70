#include "LibTervik.h"
