// Texts from the library, each decoded by what it is.
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace Veldra
{
    internal static class Texts
    {
        // The NUL-terminated bytes at text.
        public static byte[] Bytes(IntPtr text)
        {
            if (text == IntPtr.Zero) return null;
            int length = 0;
            while (Marshal.ReadByte(text, length) != 0) ++length;
            byte[] bytes = new byte[length];
            Marshal.Copy(text, bytes, 0, length);
            return bytes;
        }

        // UTF-8: the report, the log name, a scale's transaction answer.
        public static string Utf8(IntPtr text)
        {
            byte[] bytes = Bytes(text);
            return bytes == null ? null : Encoding.UTF8.GetString(bytes);
        }

        // The host's own bytes coming back (an address from the IP list):
        // the ANSI code page on Windows, UTF-8 under Mono on Linux.
        public static string Host(IntPtr text)
        {
            return text == IntPtr.Zero ? null : Marshal.PtrToStringAnsi(text);
        }

        // The job's console lines: ASCII, with GBK texts. Without a GBK
        // decoder (Mono without its CJK encodings, .NET without the code-page
        // provider registered) the lines are read as Latin-1, byte for char.
        static readonly Encoding console = ConsoleEncoding();

        static Encoding ConsoleEncoding()
        {
            try
            {
                return Encoding.GetEncoding(936);
            }
            catch (Exception)
            {
                return Encoding.GetEncoding(28591);
            }
        }

        public static string Console(IntPtr text)
        {
            byte[] bytes = Bytes(text);
            return bytes == null ? null : console.GetString(bytes);
        }
    }
}
