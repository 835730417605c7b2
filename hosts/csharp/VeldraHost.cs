// VELDRADLL1 from C#: the P/Invoke declarations and a small host program.
//
// Build and run (Mono on Linux against libVELDRADLL1.so, or .NET on 32-bit
// Windows against VELDRADLL1.dll; the process's current directory must hold
// dll_config_files/ and log_files/):
//   mcs -out:VeldraHost.exe VeldraHost.cs
//   mono VeldraHost.exe scales.txt 7
//
// Every job export returns a buffer that the library allocated. It is
// declared as IntPtr, copied into a string, then given back with
// VeldraReleaseBuffer. Never declare the return type as string: the marshaller
// would free the buffer itself, with the wrong allocator.
using System;
using System.IO;
using System.Runtime.InteropServices;

public static class VeldraNative
{
    // "VELDRADLL1" finds VELDRADLL1.dll on Windows and libVELDRADLL1.so on Linux.
    const string Library = "VELDRADLL1";

    // Winapi is stdcall on 32-bit Windows and the C convention elsewhere, as
    // the library's exports are. Ansi: texts go as bytes of the ANSI code
    // page on Windows (UTF-8 under Mono on Linux), NUL-terminated.
    [DllImport(Library, CallingConvention = CallingConvention.Winapi, CharSet = CharSet.Ansi)]
    public static extern IntPtr SendPluFile(string ipListPath, string pluFilePath);

    [DllImport(Library, CallingConvention = CallingConvention.Winapi, CharSet = CharSet.Ansi)]
    public static extern IntPtr SendPluJsonData(string ipListPath, string pluFilePath);

    [DllImport(Library, CallingConvention = CallingConvention.Winapi, CharSet = CharSet.Ansi)]
    public static extern IntPtr SendPreKey(string ipListPath, string mappingFilePath);

    [DllImport(Library, CallingConvention = CallingConvention.Winapi, CharSet = CharSet.Ansi)]
    public static extern IntPtr SendPrintFormat(string ipListPath, string formatFilePath,
                                                int formatNo);

    [DllImport(Library, CallingConvention = CallingConvention.Winapi, CharSet = CharSet.Ansi)]
    public static extern IntPtr DeletePlu(string ipListPath, int pluNo);

    [DllImport(Library, CallingConvention = CallingConvention.Winapi, CharSet = CharSet.Ansi)]
    public static extern IntPtr RecycleReport(string ipListPath, string startDate, string endDate);

    [DllImport(Library, CallingConvention = CallingConvention.Winapi, CharSet = CharSet.Ansi)]
    public static extern IntPtr GetTransactionInformation(string ipListPath, string name,
                                                          string startDate, string endDate,
                                                          string startTime, string endTime,
                                                          int noFlag);

    [DllImport(Library, CallingConvention = CallingConvention.Winapi, EntryPoint = "sum")]
    public static extern int Sum(int a, int b);

    [DllImport(Library, CallingConvention = CallingConvention.Winapi, EntryPoint = "sum1")]
    public static extern int Sum1(int a, int b);

    [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
    public static extern void VeldraReleaseBuffer(IntPtr buffer);

    // Copies a returned buffer into a string and gives the buffer back.
    // Log names are ASCII; a transaction answer is the scale's UTF-8 text.
    public static string TakeText(IntPtr buffer)
    {
        if (buffer == IntPtr.Zero) return null;
        try
        {
            int length = 0;
            while (Marshal.ReadByte(buffer, length) != 0) ++length;
            byte[] bytes = new byte[length];
            Marshal.Copy(buffer, bytes, 0, length);
            return System.Text.Encoding.UTF8.GetString(bytes);
        }
        finally
        {
            VeldraReleaseBuffer(buffer);
        }
    }
}

public static class VeldraHost
{
    // The job's outcome from its log: the last document's "status_code"
    // (two jobs of one kind in the same second append to one file).
    static int? StatusCode(string logName)
    {
        string path = Path.Combine("log_files", logName);
        if (!File.Exists(path)) return null;
        string text = File.ReadAllText(path);
        const string key = "\"status_code\" : ";
        int at = text.LastIndexOf(key, StringComparison.Ordinal);
        if (at < 0) return null;
        int start = at + key.Length, end = start;
        while (end < text.Length && (text[end] == '-' || char.IsDigit(text[end]))) ++end;
        return int.Parse(text.Substring(start, end - start));
    }

    public static int Main(string[] args)
    {
        if (args.Length != 2)
        {
            Console.Error.WriteLine("usage: VeldraHost.exe IP_LIST PLU_NO");
            return 64;
        }
        int failures = 0;
        if (VeldraNative.Sum(40, 2) != 42 || VeldraNative.Sum1(int.MaxValue, 1) != int.MinValue)
        {
            Console.WriteLine("sum: wrong result");
            ++failures;
        }

        string logName = VeldraNative.TakeText(VeldraNative.DeletePlu(args[0], int.Parse(args[1])));
        int? status = StatusCode(logName);
        Console.WriteLine("DeletePlu: " + logName + " status_code " +
                          (status.HasValue ? status.Value.ToString() : "(no log)"));
        if (status != 0) ++failures;

        string answer = VeldraNative.TakeText(VeldraNative.GetTransactionInformation(
            args[0], "", "2024-01-01", "2024-01-31", "00:00:00", "23:59:59", 1));
        Console.WriteLine("GetTransactionInformation: " + answer.Length + " characters");
        if (!answer.StartsWith("[")) ++failures;

        Console.WriteLine(failures == 0 ? "all OK" : failures + " failures");
        return failures == 0 ? 0 : 1;
    }
}
