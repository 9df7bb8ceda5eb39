// The COM binary interfaces, VARIANT and the error-info functions: the SDK's own.
#pragma once

#include "backend/WinTypes.h"

#include <oaidl.h>
#include <oleauto.h>
#include <unknwn.h>
