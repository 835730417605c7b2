#include "link/dispatch.h"

#include <cstdio>
#include <exception>
#include <future>
#include <memory>

#include "link/product_transfer.h"
#include "link/result_codes.h"
#include "link/tcpclient.h"

namespace veldra {

namespace {

void printTaskFailure(const char* message) noexcept { std::printf("%s\n", message); }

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

int guardedTask(const ScaleTask& task, tcpclient& client, const char* ip) noexcept {
    return resultOrFailure([&] { return task(client, ip); });
}

}  // namespace

int guardScaleTask(const std::function<int()>& work) noexcept { return resultOrFailure(work); }

int runScaleTask(const std::function<int()>& work) noexcept {
    try {
        return std::async(std::launch::async, guardScaleTask, std::cref(work)).get();
    } catch (const std::exception& error) {
        // No thread or no memory to start one: the scale fails.
        printTaskFailure(error.what());
    }
    return link::kFailed;
}

std::vector<ScaleResult> dispatchTasks(const std::vector<std::string>& ips, const ScaleTask& task) {
    // Declared before the pending results so that, when anything throws,
    // unwinding first waits for every task (a future of std::async blocks
    // in its destructor) and only then destroys the clients they use.
    std::vector<std::unique_ptr<tcpclient>> clients(ips.size());
    std::vector<std::future<int>> pending(ips.size());
    for (std::size_t i = 0; i < ips.size(); ++i) {
        try {
            clients[i] = std::make_unique<tcpclient>();
            // Each task gets its own copy of `task` and with it of its arguments;
            // what the tasks share is captured by shared pointer to const, so a
            // start copies no records and the next task starts at once.
            pending[i] = std::async(std::launch::async, guardedTask, task, std::ref(*clients[i]),
                                    ips[i].c_str());
        } catch (const std::exception& error) {
            // No thread or no memory for this scale's task: it fails (its
            // place stays without a future), the tasks started run on.
            printTaskFailure(error.what());
        }
    }
    std::vector<ScaleResult> results;
    results.reserve(ips.size());
    for (std::size_t i = 0; i < ips.size(); ++i) {
        const int code = pending[i].valid() ? pending[i].get() : link::kFailed;
        results.push_back(ScaleResult{ips[i], code == 0});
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

std::vector<ScaleResult> dispatchTransfer(const std::vector<std::string>& ips,
                                          std::shared_ptr<const link::ProductTransfer> transfer) {
    // Each scale's task is to have its own copy of the records and lists.
    // Every scale is sent the same frames, and no task changes them, so one
    // immutable transfer shared by all tasks is the same to every observer
    // (frames, their order, the progress lines, the results), without a
    // copy per scale of memory and start-up time.
    return dispatchTasks(ips, [transfer = std::move(transfer)](tcpclient& client, const char* ip) {
        return client.sendProductTransfer(*transfer, ip);
    });
}

std::vector<ScaleResult> dispatchDelete(std::vector<std::string> ips, int pluNo) {
    return dispatchTasks(
        ips, [pluNo](tcpclient& client, const char* ip) { return client.deletePlu(pluNo, ip); });
}

}  // namespace veldra
