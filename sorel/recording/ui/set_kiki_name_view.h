#pragma once
// The device-names dialog's view: the form of dialog 136 with its four edits
// limited in bytes of the ANSI code page (group 16, device 26, channels 16).
#include "sorel/recording/set_kiki_name.h"

namespace sorel::recording {

class CSetKikiNameDialog : public CSetKikiName {
public:
    using CSetKikiName::CSetKikiName;

protected:
    void SetByteLimits(qx::ui::DialogContext& dialog) override;
};

}  // namespace sorel::recording
