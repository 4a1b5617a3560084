#pragma once
// Mestra's two dialogs, built from its compiled-in forms (controls found by
// number): the error dialog that sizes itself to its message and link, and the
// choice of a running graph window.
#include "launchers/common/texts.h"

#include <QDialog>
#include <QStringList>

class QLabel;
class QListWidget;
class QPushButton;

// Dialog 130: icon 1002, message 1001, link 1000, OK 1.
class DlgErrorMessage : public QDialog {
public:
    explicit DlgErrorMessage(QWidget* parent = nullptr);
    // Runs the set-up steps (font, message, link, layout); call before showing.
    void setup();

protected:
    virtual void setupFont();
    virtual void setupMessage();
    virtual void setupLink();
    virtual void layout();
    virtual QString getFontName() const { return {}; }
    virtual QString getMessage() const { return {}; }
    virtual QString getLinkUrl() const { return {}; }

    QWidget* form_ = nullptr;
    QLabel* icon_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* link_ = nullptr;
    QPushButton* ok_ = nullptr;
};

// The graph program could not be opened: texts by language (1 Japanese).
class DlgOpenError : public DlgErrorMessage {
public:
    DlgOpenError(const LauncherTexts& texts, int language, QWidget* parent = nullptr);

protected:
    QString getFontName() const override;
    QString getMessage() const override;
    QString getLinkUrl() const override;

private:
    const LauncherTexts& texts_;
    int language_;
};

// Dialog 134: the running graph windows' titles in list 1004, the first selected.
class DlgSelectGraph : public QDialog {
public:
    DlgSelectGraph(const LauncherTexts& texts, int language, const QStringList& titles, QWidget* parent = nullptr);
    // The line chosen with OK; -1 until then.
    int selected() const { return selected_; }
    QListWidget* list() const { return list_; }

private:
    QWidget* form_ = nullptr;
    QListWidget* list_ = nullptr;
    int selected_ = -1;
};

// The font of the dialogs: the regular user-interface font with that face,
// one pixel taller.
QFont LauncherDialogFont(const QString& face);
// Loads a form of the compiled-in resources (":/mestra/dialogs/<id>.ui").
QWidget* LoadMestraForm(int id, QWidget* parent);
