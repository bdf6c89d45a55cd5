/* Compiled as C: proves podlink.h is a C header and that its tables can be
 * used from C as declared. */
#include "podlink.h"

#include <string.h>

int podlink_c_header_check(void)
{
    PodDeviceService *service = CreatePodDeviceService();
    PodDeviceOps *ops;
    PodConnectResult ready = POD_CONNECT_READY;
    /* The folder download reports a result; a C caller may ignore it. */
    int (*copy_dir)(PodDeviceOps *, const char *, const char *, PodProgressFn);
    int filled;
    if (!service)
        return 0;
    ops = service->open_device("E:\\", "path");
    copy_dir = ops ? ops->copy_dir_from_device : NULL;
    filled = ops && ops->connect && ops->connect(ops, "") == (int)ready && ops->copy_file_to_device == NULL &&
             copy_dir != NULL && POD_COPY_DIR_COMPLETE == 0 && POD_COPY_DIR_CANCELLED == 2 &&
             strcmp(ops->type, "path") == 0;
    service->close_device(ops);
    FreePodDeviceService(service);
    PodFreeFileInfo(NULL);
    PodFreeMatchList(NULL);
    PodFreePlistString(NULL);
    return filled;
}
