#pragma once

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/pool_spread.h"
#include "foundation/return_result.h"
#include "import/trans_exception_and_unsupport.h"
#include "stores/diversion_group_config.h"
#include "stores/server_config.h"

// What one import hands every importer. All of it belongs to the running import: an importer appends
// servers to `profile`, may append remote rule sets to `ruleSetItems` and groups to `diversion` (null
// when the user does not keep the profile's routing rules), and records every unusable entry in
// `problems` instead of giving up on the whole content.
struct ProfileImportContext {
    ServerConfigGroupItem& profile;
    QList<ServerDiversionGroupRuleSetItem>& ruleSetItems;
    ServerDiversionGroupItem* diversion = nullptr;
    TransExceptionAndUnsupport& problems;
    // The user typed, pasted or scanned the content; false for downloaded content and files.
    bool userEntered = false;
    // The name of the file the content came from (the picked file, or the last piece of a downloaded
    // link's path); empty for pasted content.
    QString sourceName;
};

// One profile format. The answer's `formatMatched` says whether the content was recognised as this
// format; once it is, no other format is tried and the answer's error (or none) is final. An answer
// without error is a success even when no server came out of it.
class ProfileImporter {
public:
    virtual ~ProfileImporter() = default;

    virtual SubscriptionLinkType type() const = 0;
    virtual QCoro::Task<ReturnResult<bool>> tryConvert(QString content, ProfileImportContext context) = 0;

    // Formats that are JSON also take the value the import already decoded (the import decides which
    // shape goes to which format). The value is the importer's to change: servers keep parts of it.
    virtual bool takesJson() const { return false; }
    virtual QCoro::Task<ReturnResult<bool>> tryConvertJson(Json& value, ProfileImportContext context)
    {
        (void)value;
        (void)context;
        co_return ReturnResult<bool>{};
    }
};

class ProfileImportWork {
public:
    // Contents from this size on (UTF-16 units) are parsed and converted on a worker thread.
    static constexpr qsizetype kWorkerThreshold = 256 * 1024;

    // Runs a synchronous parse or conversion and hands its answer back on the caller's event loop. A
    // large content goes to a worker thread so the window stays responsive meanwhile; whatever `work`
    // touches belongs to the awaiting import, which does nothing else until the answer is back.
    // `work` is taken by reference, since the task is awaited at once. Inside a coroutine, name the lambda
    // before awaiting: GCC 12 destroys a temporary with a destructor in an awaited expression twice.
    template <typename Work>
    static QCoro::Task<std::invoke_result_t<Work>> run(qsizetype size, const Work& work)
    {
        using Answer = std::invoke_result_t<Work>;
        if (size < kWorkerThreshold)
            co_return work();
        if constexpr (std::is_void_v<Answer>) {
            co_return co_await QtConcurrent::run(work);
        } else {
            // A future hands out copies of its answer; a decoded tree of tens of megabytes would be copied
            // (and both copies freed) on this thread. The answer travels behind a pointer and is moved out.
            auto boxed = [&work] { return std::make_shared<Answer>(work()); };
            const std::shared_ptr<Answer> answer = co_await QtConcurrent::run(boxed);
            co_return std::move(*answer);
        }
    }

    // Calls `work(from, to)` over runs of consecutive indexes that cover [0, count) and returns when all
    // are done. For a content from `kWorkerThreshold` on the runs are spread over the calling thread and
    // the pool's idle ones, so `work` may touch only what belongs to the indexes of its run; below it,
    // one run on the calling thread. It may be called on a pool thread (inside `run`). `work` must not
    // throw.
    template <typename Work>
    static void spread(qsizetype size, qsizetype count, const Work& work)
    {
        if (size < kWorkerThreshold || count < 2) {
            work(qsizetype(0), count);
            return;
        }
        PoolSpread::spread(count, work);
    }

    // `PoolSpread::spreadInOrder`, shared out for a content from `kWorkerThreshold` on and kept on the
    // calling thread below it.
    template <typename Work, typename Then>
    static void spreadInOrder(qsizetype size, qsizetype count, qsizetype firstInOrder, const Work& work,
                              const Then& then)
    {
        PoolSpread::spreadInOrder(count, firstInOrder, work, then, size < kWorkerThreshold);
    }

    // `PoolSpread::spreadInOrderAwaited`, its jobs made on the pool for a content from `kWorkerThreshold`
    // on.
    template <typename Job, typename Work, typename Then>
    static QCoro::Task<void> spreadInOrderAwaited(qsizetype size, const Work& work, const Then& then)
    {
        return PoolSpread::spreadInOrderAwaited<Job>(size >= kWorkerThreshold, work, then);
    }

    // Frees a large decoded value on a worker thread when the import is done with it: taking a tree
    // of tens of thousands of maps apart costs a good part of a second.
    template <typename Value>
    static void freeAside(Value&& value, qsizetype size)
    {
        if (size < kWorkerThreshold)
            return;
        auto drop = [taken = std::forward<Value>(value)] { (void)taken; };
        (void)QtConcurrent::run(std::move(drop));
    }
};
