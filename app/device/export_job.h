// The control block of one export (file export or personal-data HTML
// export): its cancel request and whether its worker still runs. The
// progress dialog (or qff) and the worker each hold a reference.
#pragma once

#include "job_control.h"

typedef JobControl ExportJob;
typedef JobControlRef ExportJobRef;
