#include "link/dispatch.h"

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <future>
#include <memory>
#include <mutex>

#include "job/console.h"
#include "job/job_context.h"
#include "link/product_transfer.h"
#include "link/result_codes.h"
#include "link/tcpclient.h"

namespace veldra {

namespace {

void printTaskFailure(const char* message) noexcept { jobPrintf("%s\n", message); }

// Takes the work as it is (no std::function, which may allocate), so that
// nothing can throw before the handlers are in place.
template <class Work>
int resultOrFailure(const Work& work) noexcept {
    try {
        return work();
    } catch (const std::exception& error) {
        printTaskFailure(error.what());
    } catch (...) {
        printTaskFailure("unknown exception");
    }
    return link::kFailed;
}

// Holds every scale's task until the last one is started, so that the
// scales connect together: a scale started early would otherwise be
// transferring, taking cores and the process's address-space lock, while
// the dispatcher still starts threads for the later ones.
class StartGate {
public:
    void open() noexcept {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    void pass() const noexcept {
        std::unique_lock<std::mutex> lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable opened_;
    bool open_ = false;
};

// Opens the gate however the dispatcher leaves (opening it twice is
// harmless): the tasks it started are never left waiting.
class GateOpener {
public:
    explicit GateOpener(StartGate& gate) : gate_(gate) {}
    ~GateOpener() { gate_.open(); }
    GateOpener(const GateOpener&) = delete;
    GateOpener& operator=(const GateOpener&) = delete;

private:
    StartGate& gate_;
};

// A scale's task runs for the job that started it: the job's context is
// current on the task's thread, the client honours the job's stop request,
// and the job's progress sink hears when the scale starts and ends.
int guardedTask(const ScaleTask& task, tcpclient& client, const char* ip, job::JobContext* context,
                const StartGate* gate) noexcept {
    gate->pass();
    const job::JobScope scope(context);
    if (context != nullptr) {
        client.setCancelToken(&context->cancelToken());
        context->reportProgress(ip, job::Phase::connecting, 0, 0);
    }
    const int code = resultOrFailure([&] { return task(client, ip); });
    if (context != nullptr) {
        const link::LinkReport& report = client.report();
        context->reportProgress(ip, job::Phase::done, report.framesAcknowledged,
                                report.framesTotal);
    }
    return code;
}

// The scale's part of the job's report; a scale whose task never ran gets
// `reason`.
void collectReport(job::JobContext* context, const std::string& ip, const tcpclient* client,
                   link::FailureReason reason) {
    if (context == nullptr) return;
    link::LinkReport report = client != nullptr ? client->report() : link::LinkReport{};
    if (client == nullptr) report.reason = reason;
    context->addScaleReport({ip, report});
}

}  // namespace

int guardScaleTask(const std::function<int()>& work) noexcept { return resultOrFailure(work); }

int runScaleTask(const std::function<int()>& work) noexcept {
    try {
        job::JobContext* context = job::currentJob();
        return std::async(std::launch::async,
                          [&work, context] {
                              const job::JobScope scope(context);
                              return guardScaleTask(work);
                          })
            .get();
    } catch (const std::exception& error) {
        // No thread or no memory to start one: the scale fails.
        printTaskFailure(error.what());
    }
    return link::kFailed;
}

std::vector<ScaleResult> dispatchTasks(const std::vector<std::string>& ips, const ScaleTask& task) {
    return dispatchTasks(ips, task, ClientPreparation());
}

std::vector<ScaleResult> dispatchTasks(const std::vector<std::string>& ips, const ScaleTask& task,
                                       const ClientPreparation& prepare) {
    // Declared before the pending results so that, when anything throws,
    // unwinding first waits for every task (a future of std::async blocks
    // in its destructor) and only then destroys the clients they use.
    job::JobContext* context = job::currentJob();
    StartGate gate;
    std::vector<std::unique_ptr<tcpclient>> clients(ips.size());
    std::vector<std::future<int>> pending(ips.size());
    // Destroyed before the pending results, so that unwinding opens the gate
    // before it waits for the tasks behind it.
    const GateOpener opener(gate);
    for (std::size_t i = 0; i < ips.size(); ++i) {
        // A job stopped before this scale's start leaves the scale out.
        if (context != nullptr && context->cancelled()) continue;
        try {
            // Made here, not on the scale's thread: the client takes the
            // room its transfer needs, so that the scale's thread allocates
            // nothing while later scales are still being started.
            clients[i] = std::make_unique<tcpclient>();
            if (prepare) prepare(*clients[i]);
            // Each task gets its own copy of `task` and with it of its arguments;
            // what the tasks share is captured by shared pointer to const, so a
            // start copies no records and the next task starts at once.
            pending[i] = std::async(std::launch::async, guardedTask, task, std::ref(*clients[i]),
                                    ips[i].c_str(), context, &gate);
        } catch (const std::exception& error) {
            // No thread or no memory for this scale's task: it fails (its
            // place stays without a future), the tasks started run on.
            printTaskFailure(error.what());
        }
    }
    gate.open();
    std::vector<ScaleResult> results;
    results.reserve(ips.size());
    for (std::size_t i = 0; i < ips.size(); ++i) {
        const bool started = pending[i].valid();
        const int code = started ? pending[i].get() : link::kFailed;
        results.push_back(ScaleResult{ips[i], code == 0});
        collectReport(context, ips[i], started ? clients[i].get() : nullptr,
                      context != nullptr && context->cancelled() && clients[i] == nullptr
                          ? link::FailureReason::cancelled
                          : link::FailureReason::outOfMemory);
        clients[i].reset();
    }
    return results;
}

std::vector<ScaleResult> dispatchPlu(std::vector<std::string> ips, std::vector<std::string> records,
                                     std::string names, std::string types) {
    if (ips.empty()) {
        return {};
    }
    return dispatchTransfer(ips, link::buildProductTransfer(link::viewsOf(records), names, types));
}

ClientPreparation transferPreparation(const link::ProductTransfer& transfer) {
    const std::size_t pieces = link::DataFramePieces::mostPieces(transfer);
    return [pieces](tcpclient& client) { client.reserveDataFramePieces(pieces); };
}

std::vector<ScaleResult> dispatchTransfer(const std::vector<std::string>& ips,
                                          std::shared_ptr<const link::ProductTransfer> transfer) {
    // Each scale's task is to have its own copy of the records and lists.
    // Every scale is sent the same frames, and no task changes them, so one
    // immutable transfer shared by all tasks is the same to every observer
    // (frames, their order, the progress lines, the results), without a
    // copy per scale of memory and start-up time.
    const ClientPreparation prepare = transferPreparation(*transfer);
    return dispatchTasks(
        ips,
        [transfer = std::move(transfer)](tcpclient& client, const char* ip) {
            return client.sendProductTransfer(*transfer, ip);
        },
        prepare);
}

std::vector<ScaleResult> dispatchDelete(std::vector<std::string> ips, int pluNo) {
    return dispatchTasks(
        ips, [pluNo](tcpclient& client, const char* ip) { return client.deletePlu(pluNo, ip); });
}

}  // namespace veldra
