/*
 * Shows live readings of one logger's two channels and runs the dialog that edits the display
 * settings. A one-second timer calls PollCurrentValue, which asks the MonitorPoller for a reading;
 * its raw pair then goes to the value texts, to High/Low, and through the histories and
 * SetGraphData into the graph's point lists. The histories keep raw samples without times, so a
 * sample's time follows from its position and the interval. settings_ is shared by nearly all of
 * this: the constructor loads it, the settings and graph buttons change it and write it to the
 * profile at once. graph_ exists only after onInit has found a device and built it.
 */
#include "sorel/diagnostics/monitor/current_monitor.h"

#include <QApplication>
#include <QCloseEvent>
#include <QColorDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTextLayout>
#include <QTimer>

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/text/text.h"
#include "platform/time/time.h"
#include "platform/ui/form.h"
#include "platform/ui/host.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/format.h"
#include "sorel/core/resources.h"
#include "sorel/core/targets.h"
#include "sorel/core/text_format.h"
#include "sorel/core/usb_retry_device.h"
#include "sorel/core/utility.h"
#include "sorel/diagnostics/monitor/gra_area.h"

using namespace sorel::monitor;
using sorel::FormatText;

namespace {

QColor qcolour(uint32_t c) { return CGraArea::ToQColor(c); }

// Packs red into the lowest byte, the order CGraArea::ToQColor unpacks: pure red gives 0x0000FF,
// pure blue 0xFF0000. Alpha is dropped.
uint32_t colourRef(const QColor& c) { return uint32_t(c.red()) | uint32_t(c.green()) << 8 | uint32_t(c.blue()) << 16; }

// A null widget is skipped, so callers can pass the result of a lookup directly. Auto-fill has to
// be on, as a plain child widget does not paint its palette's window colour by itself.
void fillWidget(QWidget* w, uint32_t colour) {
    if (!w) return;
    QPalette p = w->palette();
    p.setColor(QPalette::Window, qcolour(colour));
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

// strnlen keeps the read inside the field, so a name that fills it without a terminating zero
// still ends at its last byte.
QString ansiText(const char* field, size_t size) {
    return QString::fromStdU16String(qx::text::ansiToUtf16(std::string(field, strnlen(field, size))));
}

// The value display's face is monospaced, so the values of the two lines line
// up, and it draws the degree sign full width: "°C" read as "° C". The label
// is drawn here with that one sign taken from the face's proportional sibling;
// its text, alignment and colours stay the label's own.
class NarrowDegreeSign : public QObject {
public:
    using QObject::QObject;

protected:
    // Takes over only the paint event of a label whose text has a degree sign. Returning true
    // keeps QLabel from painting over the result; false leaves every other event to the label.
    bool eventFilter(QObject* watched, QEvent* e) override {
        static const QChar kDegree(0x00B0);
        auto* label = qobject_cast<QLabel*>(watched);
        if (e->type() != QEvent::Paint || !label || !label->text().contains(kDegree)) return false;
        QTextCharFormat sign;
        sign.setFontFamilies({QStringLiteral("IPAPGothic")});
        std::vector<std::unique_ptr<QTextLayout>> lines;
        qreal height = 0;
        for (const QString& text : label->text().split(QLatin1Char('\n'))) {
            auto layout = std::make_unique<QTextLayout>(text, label->font(), label);
            QList<QTextLayout::FormatRange> ranges;
            for (qsizetype i = text.indexOf(kDegree); i >= 0; i = text.indexOf(kDegree, i + 1))
                ranges.append(QTextLayout::FormatRange{int(i), 1, sign});
            layout->setFormats(ranges);
            layout->beginLayout();
            QTextLine line = layout->createLine();
            // The line takes as many columns as the text has characters, so it does not wrap and
            // lineAt(0) below holds the whole text.
            line.setNumColumns(int(text.size()));
            layout->endLayout();
            height += line.height();
            lines.push_back(std::move(layout));
        }
        const QRectF area = label->contentsRect();
        const Qt::Alignment align = label->alignment();
        // The lines are placed vertically as one block: 88 high in an area of 100, centred text
        // starts 6 below the top. Horizontally each line is aligned by its own width.
        qreal y = area.top();
        if (align & Qt::AlignBottom) y = area.bottom() - height;
        else if (align & Qt::AlignVCenter) y = area.top() + (area.height() - height) / 2;
        QPainter p(label);
        p.setPen(label->palette().color(label->foregroundRole()));
        for (const auto& layout : lines) {
            const QTextLine line = layout->lineAt(0);
            const qreal w = line.naturalTextWidth();
            qreal x = area.left();
            if (align & Qt::AlignRight) x = area.right() - w;
            else if (align & Qt::AlignHCenter) x = area.left() + (area.width() - w) / 2;
            layout->draw(&p, QPointF(x, y));
            y += line.height();
        }
        return true;
    }
};

}  // namespace

// ---- dialog 198 ----

CCurMonParam::CCurMonParam() : DialogProcedure(kDialogId) {
    // Without a QApplication no widget can be opened, so the chooser answers as if cancelled.
    // QColorDialog reports a cancel as an invalid colour.
    chooseColour = [](uint32_t current) -> std::optional<uint32_t> {
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return std::nullopt;
        const QColor c = QColorDialog::getColor(qcolour(current), QApplication::activeWindow());
        if (!c.isValid()) return std::nullopt;
        return colourRef(c);
    };
}

// Serves both directions: updateData with true reads the controls into the strings, with false it
// writes the strings to the controls.
void CCurMonParam::exchange(qx::ui::DataExchange& dx) {
    dx.text(kInterval, intervalText);
    dx.text(kPoints, pointsText);
}

void CCurMonParam::onInit(qx::ui::DialogContext& dialog) { PaintSwatches(dialog); }

// Swatches are coloured through real widgets, so a dialog context that is not a Form is left
// alone.
void CCurMonParam::PaintSwatches(qx::ui::DialogContext& dialog) {
    auto* form = dynamic_cast<qx::ui::Form*>(&dialog);
    if (!form) return;
    for (int i = 0; i < 5; ++i) fillWidget(form->control(kSwatches[i]), colours[i]);
}

// Checks the interval first, so with both fields wrong only the interval is reported and focused.
// The limits are inclusive: 5 and 3600 pass, 4 does not. Empty or non-numeric text becomes 0 in
// atoi and fails the lower limit. The texts stay in the members, where OnBnClickedSettings parses
// them again.
bool CCurMonParam::onOk(qx::ui::DialogContext& dialog) {
    updateData(dialog, true);
    const int16_t interval = int16_t(std::atoi(intervalText.toStdString().c_str()));
    if (interval < 5 || interval > 3600) {
        qx::ui::messageBox(FormatText(LoadResString(2210), 5, 3600), qx::ui::MB_OK, 2210);
        dialog.focus(kInterval, true);
        return false;
    }
    const int16_t points = int16_t(std::atoi(pointsText.toStdString().c_str()));
    if (points < 1 || points > 100) {
        qx::ui::messageBox(FormatText(LoadResString(2211), 1, 100), qx::ui::MB_OK, 2211);
        dialog.focus(kPoints, true);
        return false;
    }
    return true;
}

void CCurMonParam::onCommand(qx::ui::DialogContext& dialog, int id, qx::ui::Notify code) {
    if (code != qx::ui::Notify::Clicked) return;
    // Defaults change only this dialog's fields; the monitor takes them over after OK.
    if (id == kDefaults) {
        intervalText = QStringLiteral("60");
        pointsText = QStringLiteral("20");
        // Same order as colours[], with red in the low byte: 0xC03010 is red 0x10, green 0x30,
        // blue 0xC0, a blue line for channel 1, and 0x2010C0 is a red one for channel 2.
        const uint32_t defaults[5] = {0, uint32_t(kButtonFaceColor), 0xD0D0D0, 0xC03010, 0x2010C0};
        std::copy(defaults, defaults + 5, colours);
        updateData(dialog, false);
        PaintSwatches(dialog);
        return;
    }
    if (id == kHelp) {
        onHelp(dialog);
        return;
    }
    for (int i = 0; i < 5; ++i)
        if (id == kChoose[i] && chooseColour) {
            // A cancelled choice leaves the old colour in place.
            if (auto c = chooseColour(colours[i])) colours[i] = *c;
            PaintSwatches(dialog);
        }
}

bool CCurMonParam::onHelp(qx::ui::DialogContext&) {
    ShowHelp(int(kHelpTopic));
    return true;
}

// ---- dialog 236 ----

CCurrentMonitor::CCurrentMonitor(const DeviceEntry* entry, QWidget* parent)
    : QDialog(parent), DialogProcedure(kDialogId) {
    // Closing deletes the object, so it has to be created with new and no pointer to it may be
    // used after the close.
    setAttribute(Qt::WA_DeleteOnClose);
    if (entry) {
        // The device copy, poller and settings are set up before the form, because onInit builds
        // the title, graph and colours from them.
        device_ = *entry;
        poller_ = std::make_unique<MonitorPoller>(entry->serial);
        ProfileCurrentMonitor('r', device_->serial, settings_);
    }
    form_ = new qx::ui::Form(kDialogId, this, this);
    // An end of the form becomes close(), so it passes through closeEvent and its check for a
    // running reading.
    form_->setEndHandler([this](int) { close(); });
    setWindowTitle(form_->formTitle());
    const QSize size = form_->sizeHint().expandedTo(form_->minimumSizeHint());
    form_->move(0, 0);
    form_->resize(size);
    resize(size);
    form_->start();
}

CCurrentMonitor::~CCurrentMonitor() {
    if (timer_) timer_->stop();
}

bool CCurrentMonitor::timerRunning() const { return timer_ && timer_->isActive(); }

void CCurrentMonitor::onInit(qx::ui::DialogContext& dialog) {
    if (!device_) {
        qx::ui::messageBoxText(2200);
        // The close is posted to the event loop, so the window is not closed and deleted in the
        // middle of its own initialisation. No timer or graph has been made on this path.
        QTimer::singleShot(0, this, [this] { close(); });
        return;
    }
    const DeviceEntry& e = *device_;
    setWindowTitle(LoadResString(2000) + QStringLiteral(" - [") + ansiText(e.deviceName, sizeof e.deviceName) +
                   QStringLiteral("]   ") + ansiText(e.ch1Name, sizeof e.ch1Name) + QStringLiteral(" / ") +
                   ansiText(e.ch2Name, sizeof e.ch2Name));
    if (auto* values = form_->control<QLabel>(kValues)) {
        QFont f;
        f.setFamilies({QStringLiteral("IPAGothic"), QStringLiteral("IPAPGothic")});
        f.setStyleHint(QFont::TypeWriter);
        f.setPixelSize(44);
        f.setWeight(QFont::Light);
        values->setFont(f);
        values->setAlignment(Qt::AlignCenter);
        // The label is the filter's parent and deletes it along with itself.
        values->installEventFilter(new NarrowDegreeSign(values));
    }
    // The first channel's type sets the unit for the whole window: 14 means Fahrenheit, and
    // temperatures of both channels follow this flag.
    fahrenheit_ = e.chType[0] == 14;
    types_ = MonitorChannelTypes(e.serial, e.chType[1]);
    // The full width has to be taken before ApplyGraphPane can shrink the window. The collapsed
    // width ends just left of the graph frame: a frame at x = 300 gives 299.
    fullWidth_ = width();
    collapsedWidth_ = form_->controlRect(kGraphFrame).x() - 1;
    graphMax_ = 160.0;
    graphMin_ = -60.0;
    // The order matters: SetupGraph uses types_ and fahrenheit_ from above and makes the graph and
    // legend bars that ApplyColours then paints.
    SetupGraph();
    ApplyColours();
    ApplyGraphPane();
    timer_ = new QTimer(this);
    // The timer only offers a chance to read once a second; whether a reading is due is decided in
    // Tick from the interval setting.
    connect(timer_, &QTimer::timeout, this, [this] { PollCurrentValue(); });
    timer_->start(1000);
    if (!timer_->isActive()) dialog.setText(kStatus, LoadResString(2053));
}

void CCurrentMonitor::SetupGraph() {
    graph_ = new CGraArea(form_);
    graph_->backgroundColour = uint32_t(settings_.graBackColor);
    for (int i = 0; i < 2; ++i) {
        auto& s = graph_->series[i];
        // The list is freed before reset(), which merely drops the pointer. On a new graph it is
        // null and FreeList does nothing.
        CGraArea::GraphPoint::FreeList(s.points);
        s.reset();
        // A channel 2 type above 13, such as 208, is kept; everything else starts as 13.
        // SetFahrenheit below turns 13 into 14 when needed, so it must run after the type codes
        // are set.
        s.typeCode = uint8_t(i == 1 && types_.ch2 > 13 ? types_.ch2 : 13);
        s.visible = 1;
        s.colour = uint32_t(i == 0 ? settings_.graChan1Color : settings_.graChan2Color);
        s.zoomEnabled = 1;
        int made = 0;
        // The 100 nodes are made once and refilled for each reading. They match the 100 points the
        // settings dialog allows and the cap in SetGraphData.
        s.points = CGraArea::GraphPoint::NewList(100, &made);
    }
    graph_->SetFahrenheit(fahrenheit_);
    graph_->setGeometry(form_->controlRect(kGraphPlace));
    graph_->show();
    for (int id : {kLegend1, kLegend2}) {
        const QRect r = form_->controlRect(id);
        auto* bar = new QWidget(form_);
        // ApplyColours finds the bars again by this name, so both places must build it the same
        // way.
        bar->setObjectName(QStringLiteral("legend%1").arg(id));
        bar->setGeometry(r.right() + 1, r.top() + 3, 12, 4);
        bar->show();
    }
}

void CCurrentMonitor::ApplyColours() {
    for (int id : {kValues, kTime}) {
        QWidget* w = form_->control(id);
        if (!w) continue;
        QPalette p = w->palette();
        p.setColor(QPalette::WindowText, qcolour(uint32_t(settings_.chDataColor)));
        p.setColor(QPalette::Window, qcolour(uint32_t(settings_.chBackColor)));
        w->setPalette(p);
        w->setAutoFillBackground(true);
    }
    if (graph_) {
        graph_->backgroundColour = uint32_t(settings_.graBackColor);
        graph_->series[0].colour = uint32_t(settings_.graChan1Color);
        graph_->series[1].colour = uint32_t(settings_.graChan2Color);
    }
    fillWidget(form_->findChild<QWidget*>(QStringLiteral("legend%1").arg(kLegend1)), uint32_t(settings_.graChan1Color));
    fillWidget(form_->findChild<QWidget*>(QStringLiteral("legend%1").arg(kLegend2)), uint32_t(settings_.graChan2Color));
}

// Hiding the graph only narrows the window; the graph widget and its points stay as they are.
void CCurrentMonitor::ApplyGraphPane() {
    const bool shown = settings_.graphOn != 0;
    resize(shown ? fullWidth_ : collapsedWidth_, height());
    form_->setText(kGraph, LoadResString(shown ? 2648 : 2649));
}

void CCurrentMonitor::onCommand(qx::ui::DialogContext&, int id, qx::ui::Notify code) {
    if (code != qx::ui::Notify::Clicked) return;
    switch (id) {
    case kSettings: OnBnClickedSettings(); break;
    case kGraph: OnBnClickedGraph(); break;
    case kReset: OnBnClickedResetHighLow(); break;
    case kClear: OnBnClickedClear(); break;
    case kHelp: ShowHelp(int(kHelpTopic)); break;
    default: break;
    }
}

bool CCurrentMonitor::onCancel(qx::ui::DialogContext&) { return true; }

bool CCurrentMonitor::onHelp(qx::ui::DialogContext&) {
    ShowHelp(int(kHelpTopic));
    return true;
}

// Escape is accepted and dropped, as QDialog would otherwise take it as a request to dismiss the
// window.
void CCurrentMonitor::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

void CCurrentMonitor::closeEvent(QCloseEvent* e) {
    // A reading in progress pumps events; the window goes once it returned.
    if (poller_ && poller_->Polling()) {
        // Ignoring the event keeps the window alive while PollCurrentValue is still on the call
        // stack. That method sees the request after its reading and closes again.
        poller_->RequestClose();
        e->ignore();
        return;
    }
    if (timer_) timer_->stop();
    QDialog::closeEvent(e);
}

void CCurrentMonitor::paintEvent(QPaintEvent* e) { QDialog::paintEvent(e); }

void CCurrentMonitor::PollCurrentValue() {
    if (!device_) return;
    // Tick may pump events, so the timer can enter this method again during a reading. The inner
    // call gets nothing from Tick and returns on the next line.
    const auto reading = poller_->Tick(int16_t(settings_.intvl));
    if (!reading) return;
    const int result = reading->result;
    const uint16_t raw[2] = {reading->raw[0], reading->raw[1]};
    const int64_t wall = reading->wallTime;
    const QString time = QString::fromStdString(FormatDateTime(wall, 0, false));
    if (result != 0) {
        form_->setText(kTime, time + QStringLiteral(" ") + LoadResString(2203));
        // A failed reading still goes on to High/Low and the histories below, so it takes a place
        // on the time axis like any other.
        form_->setText(kValues, QStringLiteral("-----\n-----"));
    } else {
        const QString t1 = ReadingText(raw[0], types_.ch1, fahrenheit_);
        const QString t2 = ReadingText(raw[1], types_.ch2, fahrenheit_);
        form_->setText(kValues, (t1 + QStringLiteral("\n") + t2).left(31));
        form_->setText(kTime, time);
    }
    UpdateHighLow(raw);
    // Has to be set before UpdateGraph, which dates the newest point by it.
    lastPollWall_ = wall;
    ++polls_;
    UpdateGraph(raw);
    // Posted so that this method has returned before the window is closed and deleted.
    if (poller_->CloseRequested()) QTimer::singleShot(0, this, [this] { close(); });
}

void CCurrentMonitor::UpdateHighLow(const uint16_t raw[2]) {
    highLow_.Update(raw, types_, fahrenheit_);
    const int t[2] = {types_.ch1, types_.ch2};
    QString high[2], low[2];
    for (int ch = 0; ch < 2; ++ch) {
        high[ch] = HighLowText(highLow_.high[ch], t[ch], fahrenheit_);
        low[ch] = HighLowText(highLow_.low[ch], t[ch], fahrenheit_);
    }
    form_->setText(kHigh, high[0] + QStringLiteral(" / ") + high[1]);
    form_->setText(kLow, low[0] + QStringLiteral(" / ") + low[1]);
}

// The fields stay blank until the next reading makes UpdateHighLow write them.
void CCurrentMonitor::OnBnClickedResetHighLow() {
    highLow_.Reset();
    form_->setText(kHigh, QString());
    form_->setText(kLow, QString());
}

// The histories grow even while the graph is hidden; only the range calculation and drawing are
// left out then. Both channels get one sample per reading, which keeps the two histories equally
// long.
void CCurrentMonitor::UpdateGraph(const uint16_t raw[2]) {
    const size_t keep = settings_.viewDataNum;
    PushSample(history_[0], raw[0], types_.ch1, keep);
    PushSample(history_[1], raw[1], types_.ch2, keep);
    if (!settings_.graphOn) return;
    GraphRange(history_, types_, fahrenheit_, graphMax_, graphMin_);
    SetGraphData(int(history_[0].size()), int16_t(settings_.intvl), lastPollWall_, graphMax_, graphMin_);
    form_->update();
    graph_->repaint();
}

// Dates the first point back from the last and leaves one interval free at each end of the axis.
// With 20 of 20 points, interval 60 and lastTime 10000, first is 10000 - 19 * 60 = 8860 and the
// axis runs from 8800 to 10060. With 5 points, first is 9760 and the axis ends at 10960, so the
// plot fills from the left. With count 0 the axis starts at lastTime.
void CCurrentMonitor::SetGraphData(int count, int interval, int64_t lastTime, double max, double min) {
    const int64_t first = lastTime - int64_t(count - 1) * interval;
    for (int i = 0; i < 2; ++i) {
        auto& s = graph_->series[i];
        s.timeStep = uint32_t(interval);
        s.firstTime = uint32_t(first);
        s.pointCount = uint16_t(std::min<size_t>(size_t(count), 100));
        CGraArea::GraphPoint* node = s.points;
        // Nodes beyond the history keep old values, but pointCount keeps them from being drawn.
        for (size_t k = 0; k < history_[i].size() && node; ++k, node = node->next) node->value = int16_t(history_[i][k]);
    }
    // SetFull resets the visible range too, so each new set of data ends a zoom.
    graph_->axes.SetFull(uint32_t(first - interval), uint32_t(first + int64_t(interval) * (settings_.viewDataNum - 1) + interval),
                         max, min);
}

void CCurrentMonitor::OnBnClickedGraph() {
    settings_.graphOn = settings_.graphOn ? 0 : 1;
    ProfileCurrentMonitor('w', device_ ? device_->serial : 0, settings_);
    ApplyGraphPane();
}

// The emptied graph starts at the current time and keeps its last value range. High and Low are
// not touched.
void CCurrentMonitor::OnBnClickedClear() {
    history_[0].clear();
    history_[1].clear();
    SetGraphData(0, int16_t(settings_.intvl), qx::time::clock().wallSeconds(), graphMax_, graphMin_);
    graph_->repaint();
}

void CCurrentMonitor::OnBnClickedSettings() {
    CCurMonParam p;
    p.intervalText = QString::number(int16_t(settings_.intvl));
    p.pointsText = QString::number(settings_.viewDataNum);
    // This order must match colours[] and the assignments after OK, since the colours are passed
    // by position alone.
    const int in[5] = {settings_.chDataColor, settings_.chBackColor, settings_.graBackColor, settings_.graChan1Color,
                       settings_.graChan2Color};
    for (int i = 0; i < 5; ++i) p.colours[i] = uint32_t(in[i]);
    if (qx::ui::host().runModal(p) != qx::ui::IDOK) return;
    // Parsed just as onOk did, so the values are those it has already checked against the limits.
    const uint16_t interval = uint16_t(int16_t(std::atoi(p.intervalText.toStdString().c_str())));
    const uint16_t points = uint16_t(int16_t(std::atoi(p.pointsText.toStdString().c_str())));
    const bool intervalChanged = interval != settings_.intvl;
    settings_.intvl = interval;
    settings_.viewDataNum = points;
    settings_.chDataColor = int(p.colours[0]);
    settings_.chBackColor = int(p.colours[1]);
    settings_.graBackColor = int(p.colours[2]);
    settings_.graChan1Color = int(p.colours[3]);
    settings_.graChan2Color = int(p.colours[4]);
    ApplyColours();
    // Samples taken at the old interval would be placed at wrong times under the new one, so they
    // are dropped.
    if (intervalChanged) {
        history_[0].clear();
        history_[1].clear();
        SetGraphData(0, int16_t(settings_.intvl), qx::time::clock().wallSeconds(), graphMax_, graphMin_);
    }
    ProfileCurrentMonitor('w', device_ ? device_->serial : 0, settings_);
    // A smaller point count drops the oldest samples: with 20 held and a limit of 10, the first 10
    // go.
    for (auto& h : history_)
        while (h.size() > settings_.viewDataNum) h.pop_front();
    SetGraphData(int(history_[0].size()), int16_t(settings_.intvl), lastPollWall_, graphMax_, graphMin_);
    repaint();
}
