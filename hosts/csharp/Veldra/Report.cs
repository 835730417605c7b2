// What a job tells when it has ended: its per-scale report, and the text its
// blocking export would have returned.
using System;
using System.Collections.Generic;
using System.Collections.ObjectModel;

namespace Veldra
{
    public enum ScalePhase { Connecting = 0, Sending = 1, Receiving = 2, Done = 3 }

    // One progress call: a scale's IP list entry, its phase, and the data
    // frames it acknowledged of the transfer's total.
    public sealed class ScaleProgress
    {
        public ScaleProgress(string address, ScalePhase phase, int framesAcknowledged, int framesTotal)
        {
            Address = address;
            Phase = phase;
            FramesAcknowledged = framesAcknowledged;
            FramesTotal = framesTotal;
        }

        public string Address { get; private set; }
        public ScalePhase Phase { get; private set; }
        public int FramesAcknowledged { get; private set; }
        public int FramesTotal { get; private set; }
    }

    // One scale of the report (docs/hosts.md has the reasons).
    public sealed class ScaleReport
    {
        public string Address { get; private set; }
        public bool Ok { get; private set; }
        public string Reason { get; private set; }     // null when Ok
        public int? Frame { get; private set; }        // the failing frame, 1-based
        public long FramesAcknowledged { get; private set; }
        public long FramesTotal { get; private set; }
        public long BytesSent { get; private set; }
        public long BytesReceived { get; private set; }
        public long? ConnectMs { get; private set; }   // null: never connected
        public long ElapsedMs { get; private set; }

        internal static ScaleReport From(Dictionary<string, object> scale)
        {
            return new ScaleReport {
                Address = (string)scale["address"],
                Ok = (bool)scale["ok"],
                Reason = (string)scale["reason"],
                Frame = scale["frame"] == null ? (int?)null : (int)(long)scale["frame"],
                FramesAcknowledged = (long)scale["frames_acknowledged"],
                FramesTotal = (long)scale["frames_total"],
                BytesSent = (long)scale["bytes_sent"],
                BytesReceived = (long)scale["bytes_received"],
                ConnectMs = (long?)scale["connect_ms"],
                ElapsedMs = (long)scale["elapsed_ms"],
            };
        }
    }

    public sealed class JobReport
    {
        public string Job { get; private set; }
        public string Log { get; private set; }
        public int? StatusCode { get; private set; }   // null: the job wrote no log
        public string Outcome { get; private set; }
        public ReadOnlyCollection<ScaleReport> Scales { get; private set; }
        // What the blocking export would have returned: the log name, or the
        // scale's transaction answer.
        public string Result { get; private set; }
        // The report as the library gave it.
        public string Text { get; private set; }

        internal static JobReport Parse(string text, string result)
        {
            var report = (Dictionary<string, object>)Json.Parse(text);
            var scales = new List<ScaleReport>();
            foreach (object scale in (List<object>)report["scales"])
                scales.Add(ScaleReport.From((Dictionary<string, object>)scale));
            return new JobReport {
                Job = (string)report["job"],
                Log = (string)report["log"],
                StatusCode = report["status_code"] == null ? (int?)null
                                                           : (int)(long)report["status_code"],
                Outcome = (string)report["outcome"],
                Scales = scales.AsReadOnly(),
                Result = result,
                Text = text,
            };
        }
    }
}
