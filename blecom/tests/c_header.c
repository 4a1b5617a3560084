/* The flat interface is C: this file only has to compile. */
#include "blecom/QxVelkBleCom.h"

int qx_blecom_c_header_check(void) {
    uint16_t total = 0, received = 0;
    return QxVelkBleCom_GetRcvStatus(0, &total, &received);
}
