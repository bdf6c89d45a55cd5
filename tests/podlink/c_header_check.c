/* Compiled as C: proves podlink.h is a C header and that its tables can be
 * used from C as declared. */
#include "podlink.h"

#include <string.h>

int podlink_c_header_check(void)
{
    PodDeviceService *service = CreatePodDeviceService();
    PodDeviceOps *ops;
    int filled;
    if (!service)
        return 0;
    ops = service->open_device("E:\\", "path");
    filled = ops && ops->connect && ops->connect(ops, "") == 0 && ops->copy_file_to_device == NULL &&
             strcmp(ops->type, "path") == 0;
    service->close_device(ops);
    FreePodDeviceService(service);
    PodFreeFileInfo(NULL);
    PodFreeMatchList(NULL);
    PodFreePlistString(NULL);
    return filled;
}
