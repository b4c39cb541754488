#include "ui/common_dialog.h"

#include "ui/dialog_utils.h"

QCoro::Task<void> CommonDialog::handleStartError(PageContext context, QString error)
{
    co_await DialogUtils::showAlertDialog(
        context, error, AlertOptions{.showCopy = true, .showFAQ = true, .withVersion = true});
}
