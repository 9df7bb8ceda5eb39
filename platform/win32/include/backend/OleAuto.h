// BSTR and its allocation functions: oleaut32's own.
#pragma once

#include "backend/WinTypes.h"

#include <oleauto.h>
