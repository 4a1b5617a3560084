#pragma once
// The certificate dialogs place some controls by the positions of others (the
// rows of a certificate group, the blocks of the PKCS#12 dialog). Geometry is
// the Qt view's: it installs a hook that the procedures call once their
// controls show what they should; headless runs have none.
#include <functional>

#include "platform/ui/dialog.h"

namespace sorel::network {

using CertLayoutHook = std::function<void(qx::ui::DialogContext& dialog)>;
void SetCertLayoutHook(CertLayoutHook hook);

}  // namespace sorel::network
