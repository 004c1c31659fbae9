// A window with the controls whose reading the user-interface library sets, for the test of what the
// platform's bridge to assistive technology makes of them (bridge_view.py): a labelled choice, which has
// the keyboard focus, a slider with named stops, one in percent, a time field, and a group "First"
// holding a view with a check box. It says "ready" on standard output once shown, and takes commands on
// standard input, one a line: "next" chooses the next choice, "slide" moves the slider with named stops
// one stop on, "leave" puts the focus on the time field, "move" moves the view with the check box into
// a new group "Second", which takes the first's place (the first goes), "rename" gives the window the
// title "Renamed" and tells readers. It ends with its input.
#include "lodrin/ui/Accessibility.h"
#include "lodrin/ui/AccessibilityBus.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLocale>
#include <QSlider>
#include <QSocketNotifier>
#include <QTimeEdit>
#include <QVBoxLayout>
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
    const auto group = [](const QString& name) {
        auto* made = new QWidget;
        lodrin::ui::setAccessibleGroup(made);
        made->setAccessibleName(name);
        new QVBoxLayout(made);
        return made;
    };
    QWidget* holder = group(QStringLiteral("First"));
    auto* view = new QWidget(holder);
    (new QVBoxLayout(view))->addWidget(new QCheckBox(QStringLiteral("Moving")));
    holder->layout()->addWidget(view);
    form->addRow(holder);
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
        if (line == "rename") {
            window.setWindowTitle(QStringLiteral("Renamed"));
            lodrin::ui::tellNameChanged(&window);
        }
        if (line == "move") {
            QWidget* second = group(QStringLiteral("Second"));
            second->layout()->addWidget(view);
            form->replaceWidget(holder, second);
            delete holder;
            lodrin::ui::tellParentChanged(view);
        }
        line.clear();
    });
    return application.exec();
}
