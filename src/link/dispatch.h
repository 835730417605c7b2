// One task per scale, all started before the first result is awaited;
// results in IP-list order.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/scale_result.h"

namespace veldra {

class tcpclient;

namespace link {
struct ProductTransfer;
}

// One scale's work on its own tcpclient, given the scale's address.
using ScaleTask = std::function<int(tcpclient&, const char*)>;

// Runs a copy of `task` per address, all started before the first wait (and
// held until the last is started, so that the scales connect together), and
// collects the results in list order, destroying each tcpclient once its
// result is read. A task that raises an exception, or that cannot be started
// for want of a thread or memory, is a failed scale (runScaleTask); the
// others run on. An exception of the dispatcher's own work (its lists) is
// raised only after every started task has finished and every tcpclient is
// gone.
std::vector<ScaleResult> dispatchTasks(const std::vector<std::string>& ips, const ScaleTask& task);
// The same, with `prepare` run on each scale's client on the dispatching
// thread before its task starts (its exception fails that scale alone, as a
// task that cannot start): where a task's room is taken, so that the
// scales' threads allocate nothing while later scales are being started.
using ClientPreparation = std::function<void(tcpclient&)>;
std::vector<ScaleResult> dispatchTasks(const std::vector<std::string>& ips, const ScaleTask& task,
                                       const ClientPreparation& prepare);

// One scale's work as a task: `work`'s link result code, or link::kFailed
// after printing the message of an exception that `work` raised. Nothing
// leaves a task's thread.
int guardScaleTask(const std::function<int()>& work) noexcept;

// Runs `work` as one scale task on a thread of its own and waits for it; a
// task that cannot be started prints why and gives link::kFailed.
int runScaleTask(const std::function<int()>& work) noexcept;

// What dispatchTransfer does to each client before its task starts: the
// room sending `transfer`'s frames needs.
ClientPreparation transferPreparation(const link::ProductTransfer& transfer);

// One product transfer per address, all tasks sharing `transfer` read-only:
// what the PLU jobs run.
std::vector<ScaleResult> dispatchTransfer(const std::vector<std::string>& ips,
                                          std::shared_ptr<const link::ProductTransfer> transfer);
// The same from a list of strings: a thin caller that builds the transfer
// every scale receives once (link::buildProductTransfer), then dispatchTransfer.
std::vector<ScaleResult> dispatchPlu(std::vector<std::string> ips, std::vector<std::string> records,
                                     std::string names, std::string types);
std::vector<ScaleResult> dispatchDelete(std::vector<std::string> ips, int pluNo);

}  // namespace veldra
