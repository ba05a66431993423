// The 29 operations of a Tessaril key-access library, declared for P/Invoke
// argument by argument as in hkapi.h.
//
// Texts are UTF-8, as in every binding of the kit: the libraries pass text
// bytes through unchanged, text inputs are marshalled as UTF-8
// (UnmanagedType.LPUTF8Str, .NET Framework 4.7 and later) and text outputs
// arrive as bytes that HkKey reads as UTF-8.  Limits count bytes: a password
// holds 8 bytes.
//
// Buffers: a text output is a byte[] of HK_MAX_OUTPUT (513) bytes, the osign
// one of HK_OSIGN_SIZE (52): a full osign is 51 bytes and a local key writes
// no terminator after it, so a StringBuilder (whose marshaller looks for the
// terminator) would read past its buffer.  Byte buffers are byte[] of the
// length the call names; hk_get_sign / hk_set_sign take HK_SIGN_SIZE (76, the
// whole sign area of a local key; a key server moves 75), and the sign and
// flash operations with start 0 move the whole 76-byte area, so their buffers
// hold at least 76 bytes.  Integer outputs are `ref int`.
using System.Runtime.InteropServices;

namespace Tessaril.Sample
{
    internal static class NativeMethods
    {
        // The key-access library.  Network library: hkremote64.dll (64-bit
        // program) or hkremote32.dll (32-bit, "x86").  Hybrid library (key
        // server first, else a key on this machine): hkhybrid64.dll or
        // hkhybrid32.dll.  The x86 configurations of SAMPLE.CSPROJ define
        // HK32, and HkLibrary hkhybrid there defines HKHYBRID.
#if HK32 && HKHYBRID
        public const string Library = "hkhybrid32.dll";
#elif HK32
        public const string Library = "hkremote32.dll";
#elif HKHYBRID
        public const string Library = "hkhybrid64.dll";
#else
        public const string Library = "hkremote64.dll";
#endif

        public const int HK_OK = 1;
        public const int HK_ERR_RANGE = 0;
        public const int HK_ERR_NO_KEY = -1;
        public const int HK_ERR_TIMEOUT = -2;
        public const int HK_ERR_PASSWORD = -3;
        public const int HK_ERR_NOT_AVAIL = -4;
        public const int HK_ERR_WRITE = -5;
        public const int HK_ERR_REFUSED = -6;
        public const int HK_ERR_NO_CONN = -9;
        public const int HK_ERR_NO_ANSWER = -10;
        public const int HK_ERR_NOT_LOGGED = -11;

        public const int HK_SIGN_SIZE = 76; // the whole sign (and flash) area on every build
        public const int HK_OSIGN_SIZE = 52; // 51 bytes of osign and a terminator
        public const int HK_MAX_OUTPUT = 513; // any other text output

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_login([MarshalAs(UnmanagedType.LPUTF8Str)] string login_text);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_get_model([Out] byte[] model);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_lock_ok();

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_get_id([Out] byte[] id, [MarshalAs(UnmanagedType.LPUTF8Str)] string password);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_get_batch([Out] byte[] batch, [MarshalAs(UnmanagedType.LPUTF8Str)] string password);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_set_batch([MarshalAs(UnmanagedType.LPUTF8Str)] string batch,
                                              [MarshalAs(UnmanagedType.LPUTF8Str)] string password);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_get_sign([Out] byte[] sign, [MarshalAs(UnmanagedType.LPUTF8Str)] string password);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_set_sign([In] byte[] sign, [MarshalAs(UnmanagedType.LPUTF8Str)] string password);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_read_sign([Out] byte[] buffer,
                                              [MarshalAs(UnmanagedType.LPUTF8Str)] string password, int start,
                                              int length);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_write_sign([In] byte[] buffer,
                                               [MarshalAs(UnmanagedType.LPUTF8Str)] string password, int start,
                                               int length);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_get_osign([Out] byte[] osign, [MarshalAs(UnmanagedType.LPUTF8Str)] string password);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_set_osign([MarshalAs(UnmanagedType.LPUTF8Str)] string osign,
                                              [MarshalAs(UnmanagedType.LPUTF8Str)] string password);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_read_block([Out] byte[] buffer,
                                               [MarshalAs(UnmanagedType.LPUTF8Str)] string password, int block,
                                               int start, int length);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_write_block([In] byte[] buffer,
                                                [MarshalAs(UnmanagedType.LPUTF8Str)] string password, int block,
                                                int start, int length);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_read_word(ref int value, [MarshalAs(UnmanagedType.LPUTF8Str)] string password,
                                              int bank, int index);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_write_word(int value, [MarshalAs(UnmanagedType.LPUTF8Str)] string password,
                                               int bank, int index);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_read_flash([Out] byte[] buffer, int start, int length);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_write_flash([In] byte[] buffer, int start, int length);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_do_arithmetic(ref int result, int value1, int value2, int selector);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_get_count(ref int count, [MarshalAs(UnmanagedType.LPUTF8Str)] string password);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_set_count(int count, [MarshalAs(UnmanagedType.LPUTF8Str)] string password);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_inc_count(int amount, [MarshalAs(UnmanagedType.LPUTF8Str)] string password);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_dec_count(int amount, [MarshalAs(UnmanagedType.LPUTF8Str)] string password);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_change_pwd([MarshalAs(UnmanagedType.LPUTF8Str)] string new_password,
                                               [MarshalAs(UnmanagedType.LPUTF8Str)] string password);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_change_wpwd([MarshalAs(UnmanagedType.LPUTF8Str)] string new_password,
                                                [MarshalAs(UnmanagedType.LPUTF8Str)] string password);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_logout();

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_read_eblock([Out] byte[] buffer,
                                                [MarshalAs(UnmanagedType.LPUTF8Str)] string password, int block,
                                                int start, int length);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_write_eblock([In] byte[] buffer,
                                                 [MarshalAs(UnmanagedType.LPUTF8Str)] string password, int block,
                                                 int start, int length);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_set_ID([MarshalAs(UnmanagedType.LPUTF8Str)] string id,
                                           [MarshalAs(UnmanagedType.LPUTF8Str)] string password);
    }
}
