#pragma once

#include <gtest/gtest.h>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "support/screen_harness.h"
#include "support/wait.h"
#include "support/widget_events.h"
#include "ui/ui_routes.h"

namespace test {

// Types `name` into the open name dialog and presses OK; answers the text of the alert that refused it
// (closing the alert), or nothing when the dialog took the name.
inline QString enterNameInDialog(const ScreenHarness& harness, const QString& name)
{
    EXPECT_TRUE(waitUntil([&] { return harness.topDialog(UiRoutes::showTextInputDialog) != nullptr; }));
    QDialog* dialog = harness.topDialog(UiRoutes::showTextInputDialog);
    if (!dialog)
        return QStringLiteral("no dialog");
    auto* field = dialog->findChild<QLineEdit*>("textField");
    field->selectAll();
    field->del();
    typeText(field, name);
    dialog->findChild<QPushButton*>("okButton")->click();
    drainPostedEvents();
    QDialog* alert = harness.topDialog(UiRoutes::showAlertDialog);
    if (!alert)
        return {};
    const QString text = alert->findChild<QLabel*>("messageLabel")->text();
    alert->findChild<QPushButton*>("okButton")->click();
    drainPostedEvents();
    return text;
}

}  // namespace test
