// Sorel's interface is Japanese, and so are the buttons and dialogs the
// toolkit draws for it: a Yes/No question, the folder picker, Save As. The
// expected texts are those of the system's Japanese Qt catalogue.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

#include "sorel/shell/tests/program_run.h"

using namespace sorel::testing;

namespace {

constexpr int kStartBoundMs = 20000;  // a start on a loaded machine (only a bound, never waited out)

TEST(QtTexts, TheToolkitsButtonsAndDialogsAreJapanese) {
    struct Case {
        const char* state;
        QString line;
    };
    const Case cases[] = {
        {"question", QStringLiteral("buttons はい(&Y)|いいえ(&N)")},
        {"dialog", QStringLiteral("modal QFileDialog ディレクトリの検索")},
        {"save", QStringLiteral("modal QFileDialog 名前を付けて保存")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        QTemporaryDir work;
        ASSERT_TRUE(work.isValid());
        const QString log = work.filePath(QStringLiteral("probe.log"));
        Child sorel(SOREL_PROBE, {{"QX_PROBE_STATE", c.state}, {"QX_PROBE_LOG", log.toStdString()}});
        ASSERT_TRUE(sorel.started());
        ASSERT_TRUE(waitFor([&] { return logHas(log, QStringLiteral("modal ")) || !sorel.alive(); }, kStartBoundMs))
            << sorel.errors();
        ASSERT_TRUE(waitFor([&] { return logHas(log, c.line) || !sorel.alive(); }, kStartBoundMs));
        EXPECT_TRUE(logHas(log, c.line)) << readText(log);
        sorel.signal(SIGTERM);
        const auto status = sorel.wait(2000);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(exitCodeOf(*status), 0) << sorel.errors();
    }
}

}  // namespace
