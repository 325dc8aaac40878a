/*
 * Shows a StatusDisplay in a fixed-size window: a row of labels at fixed positions above a
 * read-only memo. Two QTimers call the tick hooks; after each status tick Render copies every
 * label's text and colour into the widgets and appends only the memo lines not yet shown. It
 * tracks them with a running count it keeps beside the display's total. Closing the window stops
 * both timers and runs the shutdown hook once.
 */
#include "main_window.h"

#include <algorithm>

#include <QCloseEvent>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include "util/codepage.h"

namespace ab::app {
namespace {

constexpr int kWidth = 635;
constexpr int kHeight = 274;
// Height of the label area; the memo fills the rest of the window below it.
constexpr int kPanelHeight = 92;

QString FromCp1251(const std::string& text) {
  return QString::fromStdString(Cp1251ToUtf8(text));
}

QString ColourCss(LabelColour c) {
  switch (c) {
    case LabelColour::Green:
      return "color: #00a000;";
    case LabelColour::Blue:
      return "color: #0000e0;";
    case LabelColour::Red:
      return "color: #e00000;";
    case LabelColour::Black:
      return "color: #000000;";
    case LabelColour::Normal:
      break;
  }
  // An empty style sheet, for Normal, puts the label back to the default colour.
  return {};
}

QPixmap IconPixmap(const StatusDisplay& d) {
  const LinkIcon icon = DrawLinkIcon(d.IconConnected, d.IconAccessDenied, d.IconPhase);
  QImage image(LinkIcon::kSize, LinkIcon::kSize, QImage::Format_RGB32);
  for (int y = 0; y < LinkIcon::kSize; ++y)
    for (int x = 0; x < LinkIcon::kSize; ++x) image.setPixel(x, y, 0xFF000000u | icon.Pixels[y][x]);
  return QPixmap::fromImage(image);
}

}  // namespace

MainWindow::MainWindow(StatusDisplay& display, WindowHooks hooks, QWidget* parent)
    : QWidget(parent), display_(display), hooks_(std::move(hooks)) {
  setObjectName("MainWindow");
  setWindowTitle("alarm-bridge");
  setFixedSize(kWidth, kHeight);
  // primaryScreen can be null; the window then keeps the position it was given by default.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(kWidth / 2, kHeight / 2));
  }

  image3_ = new QLabel(this);  // owned by the window, as every child widget
  image3_->setObjectName("Image3");
  image3_->setGeometry(8, 8, 16, 16);
  AddLabel("Label2", QString::fromUtf8("Связь с сервером сообщений"), 30, 8, 220);
  AddLabel("Label3", QString::fromUtf8("Сообщений в очереди на отправку"), 8, 30, 230);
  label1_ = AddLabel("Label1", "0", 240, 30, 80);
  AddLabel("Label7", QString::fromUtf8("Состояние"), 300, 8, 75);
  label4_ = AddLabel("Label4", "", 375, 8, 255);
  AddLabel("Label9", QString::fromUtf8("Скорость"), 300, 30, 75);
  label10_ = AddLabel("Label10", "", 375, 30, 258);
  QFont small = label10_->font();
  // Label10 gets a font 85 % of the normal size.
  small.setPointSizeF(small.pointSizeF() * 0.85);
  label10_->setFont(small);
  label5_ = AddLabel("Label5", QString::fromUtf8("Запросы БГ"), 8, 52, 100);
  label6_ = AddLabel("Label6", "0", 110, 52, 60);
  AddLabel("Label13", QString::fromUtf8("Последний запрос"), 170, 52, 120);
  label8_ = AddLabel("Label8", "", 290, 52, 150);
  label11_ = AddLabel("Label11", QString::fromUtf8("Запросы МЧС"), 8, 72, 100);
  label12_ = AddLabel("Label12", "0", 110, 72, 60);
  AddLabel("Label15", QString::fromUtf8("Последний запрос"), 170, 72, 120);
  label14_ = AddLabel("Label14", "", 290, 72, 150);

  memo2_ = new QPlainTextEdit(this);
  memo2_->setObjectName("Memo2");
  memo2_->setReadOnly(true);
  memo2_->setGeometry(0, kPanelHeight, kWidth, kHeight - kPanelHeight);
  // The widget keeps as many lines as the display does, so old blocks drop out of both together.
  memo2_->setMaximumBlockCount(static_cast<int>(StatusDisplay::kMaxMemoLines));

  status_timer_.setInterval(kStatusTickPeriod);
  info_timer_.setInterval(kInfoTickPeriod);
  // With this as the context object, Qt disconnects the lambdas when the window is destroyed.
  QObject::connect(&status_timer_, &QTimer::timeout, this, [this] {
    if (hooks_.status_tick) hooks_.status_tick();
    Render();
  });
  QObject::connect(&info_timer_, &QTimer::timeout, this, [this] {
    if (hooks_.info_tick) hooks_.info_tick();
  });
  info_timer_.start();
  status_timer_.start();
  // Shows the current state at once instead of after the first status period.
  Render();
}

QLabel* MainWindow::AddLabel(const char* object_name, const QString& text, int x, int y, int w) {
  auto* label = new QLabel(text, this);
  label->setObjectName(object_name);
  label->setGeometry(x, y, w, 18);
  return label;
}

void MainWindow::ApplyLabel(QLabel* label, const LabelState& state) {
  label->setText(FromCp1251(state.Text));
  label->setStyleSheet(ColourCss(state.Colour));
}

void MainWindow::AppendNewMemoLines() {
  const auto& memo = display_.Memo();
  // The number of lines added since the last call; TotalLines only grows, so this is never
  // negative.
  const uint64_t fresh = display_.TotalLines() - shown_lines_;
  // If more lines came than the memo still holds, only the held ones can be shown. Example: shown
  // 10, total 15, memo of 8 gives count 5 and indices 3 to 7. With a total of 500 and a memo of
  // 100, all 100 are appended.
  const size_t count = static_cast<size_t>(std::min<uint64_t>(fresh, memo.size()));
  for (size_t i = memo.size() - count; i < memo.size(); ++i)
    memo2_->appendPlainText(FromCp1251(memo[i]));
  shown_lines_ = display_.TotalLines();
}

void MainWindow::Render() {
  image3_->setPixmap(IconPixmap(display_));
  ApplyLabel(label1_, display_.Label1);
  ApplyLabel(label4_, display_.Label4);
  ApplyLabel(label5_, display_.Label5);
  ApplyLabel(label6_, display_.Label6);
  ApplyLabel(label8_, display_.Label8);
  ApplyLabel(label10_, display_.Label10);
  ApplyLabel(label11_, display_.Label11);
  ApplyLabel(label12_, display_.Label12);
  ApplyLabel(label14_, display_.Label14);
  AppendNewMemoLines();
}

void MainWindow::StopTimers() {
  status_timer_.stop();
  info_timer_.stop();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // closed_ keeps the shutdown hook to one run even if close events repeat; the event is accepted
  // in any case.
  if (!closed_) {
    closed_ = true;
    StopTimers();
    if (hooks_.shutdown) hooks_.shutdown();
  }
  event->accept();
}

}  // namespace ab::app
