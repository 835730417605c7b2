// The library's job functions as P/Invoke declarations. "VELDRADLL1" is
// VELDRADLL1.dll on Windows; on Linux Mono maps it to libVELDRADLL1.so.1 by
// Veldra.dll.config, and .NET finds libVELDRADLL1.so beside the assembly or
// in the package's runtimes/linux-x64/native/.
using System;
using System.Runtime.InteropServices;

namespace Veldra
{
    // Winapi is stdcall on 32-bit Windows and the C convention elsewhere, as
    // the library's functions and callbacks are.
    [UnmanagedFunctionPointer(CallingConvention.Winapi)]
    internal delegate void ProgressCallback(IntPtr userData, IntPtr scaleAddress, int phase,
                                            int framesAcknowledged, int framesTotal);

    [UnmanagedFunctionPointer(CallingConvention.Winapi)]
    internal delegate void LineCallback(IntPtr userData, IntPtr line);

    [UnmanagedFunctionPointer(CallingConvention.Winapi)]
    internal delegate void CompletionCallback(IntPtr userData, IntPtr job);

    internal static class Native
    {
        const string Library = "VELDRADLL1";
        const CallingConvention Call = CallingConvention.Winapi;

        // Texts going in: bytes of the ANSI code page on Windows, UTF-8 on
        // Linux (CharSet.Ansi under Mono), NUL-terminated. Texts coming back
        // belong to the library: IntPtr, never string, so that the marshaller
        // frees nothing.
        [DllImport(Library, CallingConvention = Call)]
        public static extern IntPtr VeldraGetVersion();

        [DllImport(Library, CallingConvention = Call, CharSet = CharSet.Ansi)]
        public static extern JobHandle VeldraCreateJob(string workDirectory);

        [DllImport(Library, CallingConvention = Call)]
        public static extern int VeldraSetJobProgressCallback(JobHandle job, ProgressCallback callback,
                                                              IntPtr userData);

        [DllImport(Library, CallingConvention = Call)]
        public static extern int VeldraSetJobLineCallback(JobHandle job, LineCallback callback,
                                                          IntPtr userData);

        [DllImport(Library, CallingConvention = Call)]
        public static extern int VeldraSetJobCompletionCallback(JobHandle job,
                                                                CompletionCallback callback,
                                                                IntPtr userData);

        [DllImport(Library, CallingConvention = Call, CharSet = CharSet.Ansi)]
        public static extern int VeldraStartSendPluFile(JobHandle job, string ipListPath,
                                                        string pluFilePath);

        [DllImport(Library, CallingConvention = Call, CharSet = CharSet.Ansi)]
        public static extern int VeldraStartSendPluJsonData(JobHandle job, string ipListPath,
                                                            string pluFilePath);

        [DllImport(Library, CallingConvention = Call, CharSet = CharSet.Ansi)]
        public static extern int VeldraStartSendPreKey(JobHandle job, string ipListPath,
                                                       string mappingFilePath);

        [DllImport(Library, CallingConvention = Call, CharSet = CharSet.Ansi)]
        public static extern int VeldraStartSendPrintFormat(JobHandle job, string ipListPath,
                                                            string formatFilePath, int formatNo);

        [DllImport(Library, CallingConvention = Call, CharSet = CharSet.Ansi)]
        public static extern int VeldraStartDeletePlu(JobHandle job, string ipListPath, int pluNo);

        [DllImport(Library, CallingConvention = Call, CharSet = CharSet.Ansi)]
        public static extern int VeldraStartRecycleReport(JobHandle job, string ipListPath,
                                                          string startDate, string endDate);

        [DllImport(Library, CallingConvention = Call, CharSet = CharSet.Ansi)]
        public static extern int VeldraStartGetTransactionInformation(
            JobHandle job, string ipListPath, string name, string startDate, string endDate,
            string startTime, string endTime, int noFlag);


        [DllImport(Library, CallingConvention = Call)]
        public static extern void VeldraCancelJob(JobHandle job);



        // The same two, for the completion callback's own job pointer (valid
        // also while the host's handle is being released).
        [DllImport(Library, CallingConvention = Call, EntryPoint = "VeldraGetJobResult")]
        public static extern IntPtr VeldraGetJobResultOf(IntPtr job);

        [DllImport(Library, CallingConvention = Call, EntryPoint = "VeldraGetJobReport")]
        public static extern IntPtr VeldraGetJobReportOf(IntPtr job);

        [DllImport(Library, CallingConvention = Call)]
        public static extern void VeldraReleaseJob(IntPtr job);
    }

    // The job's handle: released exactly once, also when the host forgets to
    // (a running job is cancelled and waited for first).
    public sealed class JobHandle : SafeHandle
    {
        public JobHandle() : base(IntPtr.Zero, true) { }

        public override bool IsInvalid
        {
            get { return handle == IntPtr.Zero; }
        }

        protected override bool ReleaseHandle()
        {
            Native.VeldraReleaseJob(handle);
            return true;
        }
    }
}
