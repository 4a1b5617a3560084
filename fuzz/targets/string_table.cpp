// The string tables of the resource libraries (the main program's, read from
// its resource library) and of the launchers: "number<TAB>text" lines with
// escapes.
//   the whole input: the table (UTF-8)
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>

#include "fuzz/support/temp_files.h"
#include "launchers/common/texts.h"
#include "platform/ui/resources.h"
#include "sorel/core/resources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    std::map<int, QString> table;
    QStringList problems;
    sorel::ParseStringTable(text, table, &problems);
    qx::ui::unescapeResourceText(text);

    LauncherTexts launcher;
    const std::string path = qx::fuzz::writeFile("strings.txt", data, size);
    launcher.load(QString::fromStdString(path));
    for (const auto& [id, t] : table) launcher.text(id);
    return 0;
}
