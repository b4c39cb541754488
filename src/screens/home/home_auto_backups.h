#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <functional>
#include <optional>

#include "foundation/return_result.h"
#include "ui/page_context.h"

class LasyRenderingState;

// The automatic backups the home page writes after profile events. They run one after another: one
// asked for while another writes runs once more after it.
class HomeAutoBackups {
public:
    // Writes the backup archive; the store's own unless a test replaces it.
    using Writer = std::function<QCoro::Task<std::optional<ReturnResultError>>(PageContext, QString path)>;

    explicit HomeAutoBackups(LasyRenderingState& page) : page_(page) {}

    QCoro::Task<> run();
    bool running() const { return running_; }
    // Whether any automatic backup is stored.
    static bool any();

    static void setWriterForTest(Writer writer);

private:
    QCoro::Task<> runAll();

    LasyRenderingState& page_;
    bool running_ = false;
    bool again_ = false;
};
