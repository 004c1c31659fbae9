// A window with the controls whose reading the user-interface library sets, for the test of what the
// platform's bridge to assistive technology makes of them (bridge_view.py): a labelled choice, which has
// the keyboard focus, a slider with named stops, one in percent and a time field. It says "ready" on
// standard output once shown, and takes commands on standard input, one a line: "next" chooses the next
// choice, "slide" moves the slider with named stops one stop on, "leave" puts the focus on the time
// field. It ends with its input.
#include "lodrin/ui/Accessibility.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QLocale>
#include <QSlider>
#include <QSocketNotifier>
#include <QTimeEdit>
#include <QWidget>

#include <cstdio>
#include <string>

#include <unistd.h>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    lodrin::ui::installAccessibleInterfaces();

    QWidget window;
    window.setWindowTitle(QStringLiteral("Accessible controls"));
    auto* form = new QFormLayout(&window);
    auto* choice = new QComboBox;
    choice->addItems({ QStringLiteral("Light"), QStringLiteral("Dark"), QStringLiteral("Automatic") });
    form->addRow(QStringLiteral("Appearance"), choice);
    auto* size = new QSlider(Qt::Horizontal);
    lodrin::ui::setSliderStopNames(
        size, { QStringLiteral("Small"), QStringLiteral("Medium"), QStringLiteral("Large") });
    size->setRange(1, 3);
    size->setValue(2);
    form->addRow(QStringLiteral("Icon size"), size);
    auto* brightness = new QSlider(Qt::Horizontal);
    brightness->setLocale(QLocale(QLocale::English));
    lodrin::ui::setSliderStopNames(brightness, {});
    brightness->setRange(0, 20);
    brightness->setValue(15);
    form->addRow(QStringLiteral("Brightness"), brightness);
    auto* time = new QTimeEdit(QTime(22, 0));
    time->setDisplayFormat(QStringLiteral("HH:mm"));
    form->addRow(QStringLiteral("From"), time);
    choice->setFocus();
    window.show();
    window.activateWindow();
    std::puts("ready");
    std::fflush(stdout);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string line;
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&] {
        char c = 0;
        if (read(STDIN_FILENO, &c, 1) != 1) {
            application.quit();
            return;
        }
        if (c != '\n') {
            line += c;
            return;
        }
        if (line == "next") choice->setCurrentIndex((choice->currentIndex() + 1) % choice->count());
        if (line == "slide") size->setValue(size->value() + 1);
        if (line == "leave") time->setFocus();
        line.clear();
    });
    return application.exec();
}
