// The COM binary interfaces the system is built on: IUnknown, IDispatch,
// IClassFactory and the error-info trio, with VARIANT, DISPPARAMS and
// EXCEPINFO, and the per-thread error info and VARIANT functions. The backend
// gives them: the SDK's own on Windows, the same layouts elsewhere.
#pragma once

#include "backend/Unknwn.h"
#include "platform/OleAuto.h"
#include "platform/WinTypes.h"
