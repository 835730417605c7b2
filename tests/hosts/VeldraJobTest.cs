// The C# wrapper assembly against simulated scales, run by with_scales.sh in
// a work directory with scales.txt (the second scale slow to acknowledge),
// unserved.txt and the example configuration.
//   mono VeldraJobTest.exe EXAMPLES VERSION
using System;
using System.Collections.Generic;
using System.IO;
using System.Threading;
using System.Threading.Tasks;
using Veldra;

public static class VeldraJobTest
{
    static int failures;
    static string examples;

    static void Check(bool condition, string what)
    {
        Console.WriteLine((condition ? "ok: " : "FAILED: ") + what);
        if (!condition) ++failures;
    }

    static string Shop(string name, params string[] addresses)
    {
        string shop = Path.GetFullPath(name);
        Directory.CreateDirectory(Path.Combine(shop, "log_files"));
        Directory.CreateDirectory(Path.Combine(shop, "dll_config_files"));
        foreach (string file in Directory.GetFiles("dll_config_files"))
            File.Copy(file, Path.Combine(shop, "dll_config_files", Path.GetFileName(file)), true);
        File.Copy(Path.Combine(examples, "products.csv"), Path.Combine(shop, "products.csv"), true);
        File.WriteAllLines(Path.Combine(shop, "ips.txt"), addresses);
        return shop;
    }

    sealed class Steps : IProgress<ScaleProgress>
    {
        public readonly List<ScaleProgress> Seen = new List<ScaleProgress>();
        public Action<ScaleProgress> Then;

        public void Report(ScaleProgress step)
        {
            lock (Seen) Seen.Add(step);
            if (Then != null) Then(step);
        }
    }

    // Starts a job whose object nothing but the library holds on to.
    static Task<JobReport> Abandoned(string shop, Steps steps)
    {
        return new VeldraJob(shop, steps, line => { }).DeletePluAsync("ips.txt", 7);
    }

    public static int Main(string[] args)
    {
        examples = args[0];
        string[] scales = File.ReadAllLines("scales.txt");
        string healthy = scales[0], slow = scales[1];
        string unserved = File.ReadAllText("unserved.txt").Trim();
        TimeSpan minute = TimeSpan.FromMinutes(1);

        Check(VeldraJob.LibraryVersion == args[1], "the library's version " + VeldraJob.LibraryVersion);

        // The report against the log, in a work directory of the job's own.
        string north = Shop("north", healthy, unserved);
        var lines = new List<string>();
        using (var job = new VeldraJob(north, null, line => { lock (lines) lines.Add(line); }))
        {
            Task<JobReport> done = job.SendPluFileAsync("ips.txt", "products.csv");
            Check(done.Wait(minute), "the job ends");
            JobReport report = done.Result;
            string log = File.ReadAllText(Path.Combine(north, "log_files", report.Log));
            Check(report.Job == "SendPluFile" && report.StatusCode == -1001 && report.Result == report.Log,
                  "job, status and result: " + report.Text);
            Check(log.Contains("\"status_code\" : -1001"), "the log in the job's directory");
            Check(report.Scales.Count == 2 && report.Scales[0].Ok && report.Scales[0].Reason == null &&
                  !report.Scales[1].Ok && report.Scales[1].Reason == "refused" &&
                  report.Scales[1].ConnectMs == null,
                  "each scale's reason");
            Check(lines.Count > 0 && lines[lines.Count - 1] == report.Outcome, "the job's lines");
        }

        // A token cancelled from the progress handler stops the transfer.
        string south = Shop("south", slow);
        using (var cancel = new CancellationTokenSource())
        using (var job = new VeldraJob(south, new Steps {
                   Then = step => { if (step.FramesAcknowledged >= 2) cancel.Cancel(); } }, line => { }))
        {
            Task<JobReport> done = job.SendPluJsonDataAsync("ips.txt", "products.csv", cancel.Token);
            Check(done.Wait(minute), "the cancelled job ends");
            ScaleReport scale = done.Result.Scales[0];
            Check(scale.Reason == "cancelled" && scale.FramesAcknowledged > 0 &&
                  scale.FramesAcknowledged < scale.FramesTotal,
                  "cancelled mid-transfer: " + done.Result.Text);
            try
            {
                job.DeletePluAsync("ips.txt", 7);
                Check(false, "a second start is refused");
            }
            catch (InvalidOperationException)
            {
                Check(true, "a second start is refused");
            }
        }

        // Disposed while it runs: cancelled, waited for, and still reported.
        Task<JobReport> disposed;
        using (var job = new VeldraJob(Shop("east", slow), null, line => { }))
        {
            disposed = job.SendPluJsonDataAsync("ips.txt", "products.csv");
            Thread.Sleep(300);
        }
        Check(disposed.IsCompleted && disposed.Result.Scales[0].Reason == "cancelled",
              "disposed while running: " + (disposed.IsCompleted ? disposed.Result.Text : "still running"));

        // Nothing but the library holds the job: its delegates still live.
        var abandonedSteps = new Steps();
        Task<JobReport> abandoned = Abandoned(Shop("west", slow), abandonedSteps);
        for (int i = 0; i < 10 && !abandoned.IsCompleted; ++i)
        {
            GC.Collect();
            GC.WaitForPendingFinalizers();
            Thread.Sleep(50);
        }
        Check(abandoned.Wait(minute) && abandoned.Result.Scales[0].Ok &&
              abandonedSteps.Seen[abandonedSteps.Seen.Count - 1].Phase == ScalePhase.Done,
              "an abandoned job runs to its end");

        // What a progress handler throws faults the task.
        using (var job = new VeldraJob(Shop("faulty", healthy),
                                       new Steps { Then = step => { throw new FormatException("handler"); } },
                                       line => { }))
        {
            Task<JobReport> done = job.DeletePluAsync("ips.txt", 7);
            try
            {
                done.Wait(minute);
                Check(false, "a throwing handler faults the task");
            }
            catch (AggregateException error)
            {
                Check(error.InnerException is FormatException, "a throwing handler faults the task");
            }
        }

        // The transaction answer, as the scale's UTF-8 text.
        using (var job = new VeldraJob(Shop("till", healthy), null, line => { }))
        {
            Task<JobReport> done = job.GetTransactionInformationAsync(
                "ips.txt", "", "2024-01-01", "2024-01-31", "00:00:00", "23:59:59", 1);
            Check(done.Wait(minute), "the transaction job ends");
            var records = Json.Parse(done.Result.Result) as List<object>;
            Check(records != null && records.Count > 0 &&
                  ((Dictionary<string, object>)records[0]).ContainsKey("PLUNumber"),
                  "the answer is the scale's records");
        }

        Console.WriteLine(failures == 0 ? "all OK" : failures + " failed");
        return failures == 0 ? 0 : 1;
    }
}
