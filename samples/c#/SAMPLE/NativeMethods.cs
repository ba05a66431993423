// The 29 operations of a Tessaril key-access library, declared for P/Invoke
// argument by argument as in hkapi.h.
//
// Text inputs are strings (sent as 8-bit characters), text outputs a
// StringBuilder of 513 characters, byte buffers byte[] of the length the call
// names (75 for hk_get_sign / hk_set_sign), integer outputs `ref int`.
using System.Runtime.InteropServices;
using System.Text;

namespace Tessaril.Sample
{
    internal static class NativeMethods
    {
        // The key-access library.  Network library: hkremote64.dll (64-bit
        // program) or hkremote32.dll (32-bit, "x86").  Hybrid library (key
        // server first, else a key on this machine): hkhybrid64.dll or
        // hkhybrid32.dll.  The x86 configurations of SAMPLE.CSPROJ define
        // HK32.
#if HK32
        public const string Library = "hkremote32.dll";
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

        public const int HK_SIGN_SIZE = 75;
        public const int HK_MAX_OUTPUT = 513;

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_login(string login_text);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_get_model(StringBuilder model);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_lock_ok();

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_get_id(StringBuilder id, string password);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_get_batch(StringBuilder batch, string password);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_set_batch(string batch, string password);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_get_sign([Out] byte[] sign, string password);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_set_sign([In] byte[] sign, string password);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_read_sign([Out] byte[] buffer, string password, int start, int length);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_write_sign([In] byte[] buffer, string password, int start, int length);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_get_osign(StringBuilder osign, string password);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_set_osign(string osign, string password);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_read_block([Out] byte[] buffer, string password, int block, int start, int length);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_write_block([In] byte[] buffer, string password, int block, int start, int length);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_read_word(ref int value, string password, int bank, int index);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_write_word(int value, string password, int bank, int index);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_read_flash([Out] byte[] buffer, int start, int length);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_write_flash([In] byte[] buffer, int start, int length);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_do_arithmetic(ref int result, int value1, int value2, int selector);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_get_count(ref int count, string password);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_set_count(int count, string password);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_inc_count(int amount, string password);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_dec_count(int amount, string password);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_change_pwd(string new_password, string password);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_change_wpwd(string new_password, string password);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_logout();

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_read_eblock([Out] byte[] buffer, string password, int block, int start, int length);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_write_eblock([In] byte[] buffer, string password, int block, int start, int length);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int hk_set_ID(string id, string password);
    }
}
