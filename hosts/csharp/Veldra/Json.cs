// A small reader of JSON texts, enough for the job report and the scales'
// answers on any .NET: objects become Dictionary<string, object>, arrays
// List<object>, numbers long or double, and null, true and false themselves.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Text;

namespace Veldra
{
    public static class Json
    {
        public static object Parse(string text)
        {
            int at = 0;
            object value = Value(text, ref at);
            SkipSpace(text, ref at);
            if (at != text.Length) throw Error(text, at, "text after the value");
            return value;
        }

        static FormatException Error(string text, int at, string what)
        {
            return new FormatException("JSON: " + what + " at " + at.ToString(CultureInfo.InvariantCulture));
        }

        static void SkipSpace(string text, ref int at)
        {
            while (at < text.Length && " \t\r\n".IndexOf(text[at]) >= 0) ++at;
        }

        static void Expect(string text, ref int at, char c)
        {
            SkipSpace(text, ref at);
            if (at >= text.Length || text[at] != c) throw Error(text, at, "'" + c + "' expected");
            ++at;
        }

        static object Value(string text, ref int at)
        {
            SkipSpace(text, ref at);
            if (at >= text.Length) throw Error(text, at, "a value expected");
            char c = text[at];
            if (c == '{') return Object(text, ref at);
            if (c == '[') return Array(text, ref at);
            if (c == '"') return Text(text, ref at);
            foreach (KeyValuePair<string, object> word in Words)
            {
                if (string.CompareOrdinal(text, at, word.Key, 0, word.Key.Length) == 0)
                {
                    at += word.Key.Length;
                    return word.Value;
                }
            }
            return Number(text, ref at);
        }

        static readonly KeyValuePair<string, object>[] Words = {
            new KeyValuePair<string, object>("null", null),
            new KeyValuePair<string, object>("true", true),
            new KeyValuePair<string, object>("false", false),
        };

        static Dictionary<string, object> Object(string text, ref int at)
        {
            var members = new Dictionary<string, object>();
            ++at;
            SkipSpace(text, ref at);
            if (at < text.Length && text[at] == '}') { ++at; return members; }
            while (true)
            {
                SkipSpace(text, ref at);
                if (at >= text.Length || text[at] != '"') throw Error(text, at, "a key expected");
                string key = Text(text, ref at);
                Expect(text, ref at, ':');
                members[key] = Value(text, ref at);
                SkipSpace(text, ref at);
                if (at < text.Length && text[at] == ',') { ++at; continue; }
                Expect(text, ref at, '}');
                return members;
            }
        }

        static List<object> Array(string text, ref int at)
        {
            var items = new List<object>();
            ++at;
            SkipSpace(text, ref at);
            if (at < text.Length && text[at] == ']') { ++at; return items; }
            while (true)
            {
                items.Add(Value(text, ref at));
                SkipSpace(text, ref at);
                if (at < text.Length && text[at] == ',') { ++at; continue; }
                Expect(text, ref at, ']');
                return items;
            }
        }

        static string Text(string text, ref int at)
        {
            var result = new StringBuilder();
            ++at;
            while (true)
            {
                if (at >= text.Length) throw Error(text, at, "an unterminated text");
                char c = text[at++];
                if (c == '"') return result.ToString();
                if (c != '\\') { result.Append(c); continue; }
                if (at >= text.Length) throw Error(text, at, "an unterminated escape");
                char e = text[at++];
                switch (e)
                {
                    case 'b': result.Append('\b'); break;
                    case 'f': result.Append('\f'); break;
                    case 'n': result.Append('\n'); break;
                    case 'r': result.Append('\r'); break;
                    case 't': result.Append('\t'); break;
                    case 'u':
                        if (at + 4 > text.Length) throw Error(text, at, "a short \\u escape");
                        result.Append((char)int.Parse(text.Substring(at, 4), NumberStyles.HexNumber,
                                                      CultureInfo.InvariantCulture));
                        at += 4;
                        break;
                    default: result.Append(e); break;
                }
            }
        }

        static object Number(string text, ref int at)
        {
            int start = at;
            while (at < text.Length && "+-0123456789.eE".IndexOf(text[at]) >= 0) ++at;
            string number = text.Substring(start, at - start);
            long whole;
            if (long.TryParse(number, NumberStyles.AllowLeadingSign, CultureInfo.InvariantCulture,
                              out whole))
                return whole;
            double real;
            if (double.TryParse(number, NumberStyles.Float, CultureInfo.InvariantCulture, out real))
                return real;
            throw Error(text, start, "a value expected");
        }
    }
}
