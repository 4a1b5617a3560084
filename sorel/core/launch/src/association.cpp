// The desktop's association of ".hvz" files, through the platform layer's
// association lookup that every program shares.
#include "sorel/core/launch/launch.h"

#include "platform/desktop/association.h"

namespace sorel::launch {

std::optional<QString> QueryDefaultApplication(const QString& mimeType) {
    return qx::desktop::QueryDefaultApplication(mimeType);
}

std::vector<QString> ApplicationFolders() { return qx::desktop::ApplicationFolders(); }

QString FindDesktopFile(const QString& desktopId, const std::vector<QString>& folders) {
    return qx::desktop::FindDesktopFile(desktopId, folders);
}

QString ExecLineProgram(const QString& execLine) { return qx::desktop::ExecLineProgram(execLine); }

QString DesktopFileProgram(const QString& desktopFilePath) { return qx::desktop::DesktopFileProgram(desktopFilePath); }

std::optional<QString> QueryHvzProgram() {
    return qx::desktop::DefaultApplicationProgram(QString::fromLatin1(kHvzMimeType));
}

}  // namespace sorel::launch
