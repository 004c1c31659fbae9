// A window with the controls whose reading the user-interface library sets, for the test of what the
// platform's bridge to assistive technology makes of them (bridge_view.py): a labelled choice, which has
// the keyboard focus, a slider with named stops, one in percent, a time field, and a group "First" holding
// a view with a check box; then a group "Locked" of disabled controls (a slider, a time field, a check
// box, a choice, a text field) with a read-only text field, and a group "Hidden" (a slider, a time field,
// a check box), a scroll area "Notes" and a text field "Search" holding "general". It says "ready" on
// standard output once shown, and takes commands on standard input, one a line: "next" chooses the next
// choice, "slide" moves the slider with named stops one stop on, "leave" puts the focus on the time field,
// "move" moves the view with the check box into a new group "Second", which takes the first's place (the
// first goes), "rename" gives the window the title "Renamed" and tells readers, "hide" hides the group
// "Hidden", "sheet" shows a sheet on the window with a check box "Sheet switch", "unsheet" closes it,
// "away" makes a text field in no window (a window of its own, never shown) and says its accessible id on
// standard output. It ends with its input.
//
// The accessibility bus is extended before the application object exists, as a program may set up its
// libraries first; the widgets' interfaces are installed once it exists.
#include "lodrin/ui/Accessibility.h"
#include "lodrin/ui/AccessibilityBus.h"
#include "lodrin/ui/Sheets.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QScrollArea>
#include <QSlider>
#include <QSocketNotifier>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

int main(int argc, char** argv)
{
    lodrin::ui::extendAccessibilityBus();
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

    // Controls the user cannot change: disabled, read-only, and (on "hide") hidden.
    const auto controls = [&group](const QString& name, QFormLayout** rows) {
        QWidget* made = group(name);
        auto* inner = new QWidget(made);
        *rows = new QFormLayout(inner);
        made->layout()->addWidget(inner);
        return made;
    };
    const auto slider = [](int value) {
        auto* made = new QSlider(Qt::Horizontal);
        made->setLocale(QLocale(QLocale::English));
        lodrin::ui::setSliderStopNames(made, {});
        made->setRange(0, 20);
        made->setValue(value);
        return made;
    };
    const auto timeField = [](QTime shown) {
        auto* made = new QTimeEdit(shown);
        made->setDisplayFormat(QStringLiteral("HH:mm"));
        return made;
    };
    QFormLayout* rows = nullptr;
    form->addRow(controls(QStringLiteral("Locked"), &rows));
    auto* accent = new QComboBox;
    accent->addItems({ QStringLiteral("Blue"), QStringLiteral("Green") });
    const QList<QPair<QString, QWidget*>> locked {
        { QStringLiteral("Volume"), slider(5) },
        { QStringLiteral("Until"), timeField(QTime(7, 0)) },
        { QString(), new QCheckBox(QStringLiteral("Quiet")) },
        { QStringLiteral("Accent"), accent },
        { QStringLiteral("Nickname"), new QLineEdit(QStringLiteral("Kim")) },
    };
    for (const auto& [label, control] : locked) {
        control->setEnabled(false);
        if (label.isEmpty()) {
            rows->addRow(control);
        } else {
            rows->addRow(label, control);
        }
    }
    auto* code = new QLineEdit(QStringLiteral("4711"));
    code->setReadOnly(true);
    rows->addRow(QStringLiteral("Code"), code);
    QWidget* hidden = controls(QStringLiteral("Hidden"), &rows);
    form->addRow(hidden);
    rows->addRow(QStringLiteral("Level"), slider(10));
    rows->addRow(QStringLiteral("Start"), timeField(QTime(9, 0)));
    rows->addRow(new QCheckBox(QStringLiteral("Hidden switch")));
    auto* notes = new QScrollArea;
    notes->setAccessibleName(QStringLiteral("Notes"));
    notes->setWidget(new QLabel(QStringLiteral("Nothing yet")));
    form->addRow(notes);
    auto* search = new QLineEdit(QStringLiteral("general"));
    search->setAccessibleName(QStringLiteral("Search"));
    form->addRow(search);

    choice->setFocus();
    window.show();
    window.activateWindow();
    std::puts("ready");
    std::fflush(stdout);

    QPointer<QDialog> sheet;
    std::vector<std::unique_ptr<QLineEdit>> away;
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
        if (line == "hide") hidden->hide();
        if (line == "sheet" && !sheet) {
            sheet = new QDialog;
            (new QVBoxLayout(sheet))->addWidget(new QCheckBox(QStringLiteral("Sheet switch")));
            lodrin::ui::presentSheet(&window, sheet);
        }
        if (line == "unsheet" && sheet) sheet->reject();
        if (line == "away") {
            away.push_back(std::make_unique<QLineEdit>(QStringLiteral("away")));
            std::printf("%u\n", QAccessible::uniqueId(QAccessible::queryAccessibleInterface(away.back().get())));
            std::fflush(stdout);
        }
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
