// Two jobs at once in two work directories, one of them cancelled, through
// the Veldra assembly (Veldra.dll).
//
//   JobSample.exe NORTH SOUTH PRODUCTS
//
// Sends PRODUCTS to the scales of NORTH\ips.txt (SendPluFile) and, at the
// same time, to those of SOUTH\ips.txt one message each (SendPluJsonData);
// the south job's CancellationToken is cancelled once a scale has
// acknowledged two products. Then prints each job's outcome and every
// scale's reason. Each directory holds dll_config_files, log_files, ips.txt
// and PRODUCTS.
//   mcs -target:library -out:Veldra.dll Veldra/*.cs
//   mcs -r:Veldra.dll JobSample.cs && mono JobSample.exe north south products.csv
using System;
using System.Threading;
using System.Threading.Tasks;
using Veldra;

public static class JobSample
{
    // Progress handled on the library's thread as it comes (Progress<T>
    // would post it to the thread pool, out of order).
    sealed class CancelMidTransfer : IProgress<ScaleProgress>
    {
        readonly CancellationTokenSource source;
        int cancelled;

        public CancelMidTransfer(CancellationTokenSource source)
        {
            this.source = source;
        }

        public void Report(ScaleProgress step)
        {
            if (step.Phase == ScalePhase.Sending && step.FramesAcknowledged >= 2 &&
                Interlocked.Exchange(ref cancelled, 1) == 0)
            {
                Console.WriteLine("south {0}: cancelling after {1} of {2} products", step.Address,
                                  step.FramesAcknowledged, step.FramesTotal);
                source.Cancel();
            }
        }
    }

    static void Describe(string shop, JobReport report)
    {
        Console.WriteLine("{0}: {1} {2}: {3}", shop, report.Job, report.Log,
                          report.Outcome ?? "(no log)");
        foreach (ScaleReport scale in report.Scales)
        {
            string said = scale.Ok ? "ok" : scale.Reason;
            if (scale.Frame.HasValue) said += " at frame " + scale.Frame.Value;
            Console.WriteLine("{0} {1}: {2}, {3} of {4} frames acknowledged", shop, scale.Address,
                              said, scale.FramesAcknowledged, scale.FramesTotal);
        }
    }

    public static int Main(string[] args)
    {
        if (args.Length != 3)
        {
            Console.Error.WriteLine("usage: JobSample.exe NORTH SOUTH PRODUCTS");
            return 64;
        }
        Console.WriteLine("VELDRADLL1 " + VeldraJob.LibraryVersion);
        int lines = 0;
        Action<string> countLine = line => Interlocked.Increment(ref lines);
        using (var cancel = new CancellationTokenSource())
        using (var north = new VeldraJob(args[0], null, countLine))
        using (var south = new VeldraJob(args[1], new CancelMidTransfer(cancel), countLine))
        {
            Task<JobReport> northDone = north.SendPluFileAsync("ips.txt", args[2]);
            Task<JobReport> southDone = south.SendPluJsonDataAsync("ips.txt", args[2], cancel.Token);
            if (!Task.WaitAll(new Task[] { northDone, southDone }, TimeSpan.FromMinutes(1)))
            {
                Console.Error.WriteLine("a job did not end within a minute");
                return 1;
            }
            Describe("north", northDone.Result);
            Describe("south", southDone.Result);
        }
        Console.WriteLine("{0} console lines from the two jobs", lines);
        return 0;
    }
}
