// One job on the library's threads, as a Task.
//
//   using (var job = new VeldraJob(@"C:\shops\north", progress))
//   {
//       JobReport report = await job.SendPluFileAsync("ips.txt", "products.csv", token);
//       foreach (ScaleReport scale in report.Scales) ...
//   }
//
// The task completes with the report when the job has ended, also when it
// was cancelled (its scales then say "cancelled"): the job log and the
// report are written either way. Progress and lines come on the library's
// threads, several scales at once; keep the handlers short.
using System;
using System.Runtime.InteropServices;
using System.Threading;
using System.Threading.Tasks;

namespace Veldra
{
    public sealed class VeldraJob : IDisposable
    {
        readonly JobHandle handle;
        readonly IProgress<ScaleProgress> progress;
        readonly Action<string> lines;
        readonly TaskCompletionSource<JobReport> completion =
            new TaskCompletionSource<JobReport>(TaskCreationOptions.RunContinuationsAsynchronously);
        // The library holds these as plain function pointers: they must live
        // as long as it may call them, which is until the job is released.
        readonly ProgressCallback onProgress;
        readonly LineCallback onLine;
        readonly CompletionCallback onCompletion;
        // Keeps this object, and so the callbacks, alive while the job runs,
        // even when the host keeps no reference to it.
        GCHandle running;
        CancellationTokenRegistration registration;
        int started;

        // workDirectory: every relative path of the job resolves against it
        // (null: the current directory). lines: the job's console lines; with
        // it, the job prints nothing on standard output.
        public VeldraJob(string workDirectory = null, IProgress<ScaleProgress> progress = null,
                         Action<string> lines = null)
        {
            this.progress = progress;
            this.lines = lines;
            onProgress = OnProgress;
            onLine = OnLine;
            onCompletion = OnCompletion;
            handle = Native.VeldraCreateJob(workDirectory);
            if (handle.IsInvalid) throw new OutOfMemoryException("no memory for a job");
            if (progress != null) Native.VeldraSetJobProgressCallback(handle, onProgress, IntPtr.Zero);
            if (lines != null) Native.VeldraSetJobLineCallback(handle, onLine, IntPtr.Zero);
            Native.VeldraSetJobCompletionCallback(handle, onCompletion, IntPtr.Zero);
        }

        // The loaded library's version, "1.1.0".
        public static string LibraryVersion
        {
            get { return Texts.Utf8(Native.VeldraGetVersion()); }
        }

        // The job's end: its report.
        public Task<JobReport> Completion
        {
            get { return completion.Task; }
        }

        public Task<JobReport> SendPluFileAsync(string ipListPath, string pluFilePath,
                                                CancellationToken cancel = default(CancellationToken))
        {
            return Start(h => Native.VeldraStartSendPluFile(h, ipListPath, pluFilePath), cancel);
        }

        public Task<JobReport> SendPluJsonDataAsync(string ipListPath, string pluFilePath,
                                                    CancellationToken cancel = default(CancellationToken))
        {
            return Start(h => Native.VeldraStartSendPluJsonData(h, ipListPath, pluFilePath), cancel);
        }

        public Task<JobReport> SendPreKeyAsync(string ipListPath, string mappingFilePath,
                                               CancellationToken cancel = default(CancellationToken))
        {
            return Start(h => Native.VeldraStartSendPreKey(h, ipListPath, mappingFilePath), cancel);
        }

        public Task<JobReport> SendPrintFormatAsync(string ipListPath, string formatFilePath,
                                                    int formatNo,
                                                    CancellationToken cancel = default(CancellationToken))
        {
            return Start(h => Native.VeldraStartSendPrintFormat(h, ipListPath, formatFilePath, formatNo),
                         cancel);
        }

        public Task<JobReport> DeletePluAsync(string ipListPath, int pluNo,
                                              CancellationToken cancel = default(CancellationToken))
        {
            return Start(h => Native.VeldraStartDeletePlu(h, ipListPath, pluNo), cancel);
        }

        public Task<JobReport> RecycleReportAsync(string ipListPath, string startDate, string endDate,
                                                  CancellationToken cancel = default(CancellationToken))
        {
            return Start(h => Native.VeldraStartRecycleReport(h, ipListPath, startDate, endDate),
                         cancel);
        }

        // The report's Result is the scale's answer text.
        public Task<JobReport> GetTransactionInformationAsync(
            string ipListPath, string name, string startDate, string endDate, string startTime,
            string endTime, int noFlag, CancellationToken cancel = default(CancellationToken))
        {
            return Start(h => Native.VeldraStartGetTransactionInformation(
                             h, ipListPath, name, startDate, endDate, startTime, endTime, noFlag),
                         cancel);
        }

        // Asks the job to stop and returns at once. Nothing happens when it
        // has ended or was never started.
        public void Cancel()
        {
            try
            {
                Native.VeldraCancelJob(handle);
            }
            catch (ObjectDisposedException)
            {
                // Released: it has ended.
            }
        }

        // Releases the job; one that still runs is cancelled and waited for.
        public void Dispose()
        {
            handle.Dispose();
        }

        Task<JobReport> Start(Func<JobHandle, int> start, CancellationToken cancel)
        {
            if (Interlocked.Exchange(ref started, 1) != 0)
                throw new InvalidOperationException("one job per VeldraJob");
            running = GCHandle.Alloc(this);
            int status = start(handle);
            if (status != 0)
            {
                running.Free();
                throw new InvalidOperationException(status == -2 ? "no thread for the job"
                                                                 : "the job could not start");
            }
            if (cancel.CanBeCanceled) registration = cancel.Register(Cancel);
            return completion.Task;
        }

        void OnProgress(IntPtr userData, IntPtr scaleAddress, int phase, int framesAcknowledged,
                        int framesTotal)
        {
            try
            {
                progress.Report(new ScaleProgress(Texts.Host(scaleAddress), (ScalePhase)phase,
                                                  framesAcknowledged, framesTotal));
            }
            catch (Exception error)
            {
                // Nothing may unwind into the library: the job fails instead.
                completion.TrySetException(error);
            }
        }

        void OnLine(IntPtr userData, IntPtr line)
        {
            try
            {
                lines(Texts.Console(line));
            }
            catch (Exception error)
            {
                completion.TrySetException(error);
            }
        }

        void OnCompletion(IntPtr userData, IntPtr job)
        {
            try
            {
                // The texts are the job's until its release: copied here.
                string result = Texts.Utf8(Native.VeldraGetJobResultOf(job));
                string report = Texts.Utf8(Native.VeldraGetJobReportOf(job));
                completion.TrySetResult(report == null ? null : JobReport.Parse(report, result));
            }
            catch (Exception error)
            {
                completion.TrySetException(error);
            }
            // Everything is copied: the job is released on another thread (the
            // release waits for this one to return), then the callbacks may go.
            ThreadPool.QueueUserWorkItem(_ => {
                registration.Dispose();
                handle.Dispose();
                running.Free();
            });
        }
    }
}
