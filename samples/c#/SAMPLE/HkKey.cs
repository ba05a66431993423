// A thin layer over NativeMethods: methods return the outputs and throw
// HkException, which carries the result code, when a call does not return 1.
// Texts go in and come out as UTF-8 (bytes that are not UTF-8 read as U+FFFD);
// the buffers are sized so that no build writes past them on any path.
using System;
using System.Text;

namespace Tessaril.Sample
{
    public class HkException : Exception
    {
        public HkException(string operation, int code)
            : base(operation + ": " + HkKey.Meaning(code))
        {
            Operation = operation;
            Code = code;
        }

        public string Operation { get; private set; }
        public int Code { get; private set; }
    }

    // One logged-in session; call Login first and Logout last, from one thread.
    public class HkKey
    {
        // "-3 wrong password" and the like, worded as hkcli prints it.
        public static string Meaning(int code)
        {
            string words;
            switch (code)
            {
                case NativeMethods.HK_OK: words = "success"; break;
                case NativeMethods.HK_ERR_RANGE: words = "argument out of range, or not served for this key"; break;
                case NativeMethods.HK_ERR_NO_KEY: words = "no key found"; break;
                case NativeMethods.HK_ERR_TIMEOUT: words = "the key did not answer"; break;
                case NativeMethods.HK_ERR_PASSWORD: words = "wrong password"; break;
                case NativeMethods.HK_ERR_NOT_AVAIL: words = "not available on this key"; break;
                case NativeMethods.HK_ERR_WRITE: words = "writing to the key failed"; break;
                case NativeMethods.HK_ERR_REFUSED: words = "refused by the key server"; break;
                case NativeMethods.HK_ERR_NO_CONN: words = "no connection to the key server"; break;
                case NativeMethods.HK_ERR_NO_ANSWER: words = "no answer from the key server"; break;
                case NativeMethods.HK_ERR_NOT_LOGGED: words = "not logged in"; break;
                default: words = "result of the key server"; break;
            }
            return code + " " + words;
        }

        private static void Check(string operation, int code)
        {
            if (code != NativeMethods.HK_OK)
                throw new HkException(operation, code);
        }

        // A text output's bytes up to its terminator, or all of them when there
        // is none (a full osign from a local key), read as UTF-8.
        public static string Text(byte[] buffer)
        {
            int n = Array.IndexOf(buffer, (byte)0);
            return Encoding.UTF8.GetString(buffer, 0, n < 0 ? buffer.Length : n);
        }

        // A buffer for `count` bytes that also holds the whole sign or flash
        // area, which the sign and flash operations move when start is 0.
        private static byte[] AreaBuffer(int count)
        {
            return new byte[Math.Max(Math.Max(count, 0), NativeMethods.HK_SIGN_SIZE)];
        }

        private static byte[] Head(byte[] buffer, int count)
        {
            byte[] head = new byte[Math.Max(count, 0)];
            Array.Copy(buffer, head, head.Length);
            return head;
        }

        public void Login(string loginText) { Check("login", NativeMethods.hk_login(loginText)); }
        public void Logout() { Check("logout", NativeMethods.hk_logout()); }

        // True when the key is there; false for "no key found".
        public bool LockOk()
        {
            int r = NativeMethods.hk_lock_ok();
            if (r == NativeMethods.HK_ERR_NO_KEY)
                return false;
            Check("lock", r);
            return true;
        }

        public string GetModel()
        {
            byte[] text = new byte[NativeMethods.HK_MAX_OUTPUT];
            Check("model", NativeMethods.hk_get_model(text));
            return Text(text);
        }

        public string GetId(string password)
        {
            byte[] text = new byte[NativeMethods.HK_MAX_OUTPUT];
            Check("id", NativeMethods.hk_get_id(text, password));
            return Text(text);
        }

        public void SetId(string id, string password) { Check("set id", NativeMethods.hk_set_ID(id, password)); }

        public string GetBatch(string password)
        {
            byte[] text = new byte[NativeMethods.HK_MAX_OUTPUT];
            Check("batch", NativeMethods.hk_get_batch(text, password));
            return Text(text);
        }

        public void SetBatch(string batch, string password)
        {
            Check("set batch", NativeMethods.hk_set_batch(batch, password));
        }

        // At most 51 bytes' text: a local key writes a full osign without a
        // terminator, so it ends at the first zero byte or after 51 bytes.
        public string GetOsign(string password)
        {
            byte[] text = new byte[NativeMethods.HK_OSIGN_SIZE];
            Check("osign", NativeMethods.hk_get_osign(text, password));
            return Text(text);
        }

        public void SetOsign(string osign, string password)
        {
            Check("set osign", NativeMethods.hk_set_osign(osign, password));
        }

        // 76 bytes: the whole sign area of a local configured key; through a
        // key server, and on a key with a 75-byte sign area, the 76th is 0.
        public byte[] GetSign(string password)
        {
            byte[] sign = new byte[NativeMethods.HK_SIGN_SIZE];
            Check("sign", NativeMethods.hk_get_sign(sign, password));
            return sign;
        }

        // `sign` padded with zeros to 76 bytes (or cut there); a key server
        // takes the first 75.
        public void SetSign(byte[] sign, string password)
        {
            byte[] whole = new byte[NativeMethods.HK_SIGN_SIZE];
            Array.Copy(sign, whole, Math.Min(sign.Length, whole.Length));
            Check("set sign", NativeMethods.hk_set_sign(whole, password));
        }

        // `length` bytes from position `start` (1 is the first); start 0 reads
        // from the first byte, and a local key then moves the whole area.
        public byte[] ReadSign(string password, int start, int length)
        {
            byte[] buffer = AreaBuffer(length);
            Check("read sign", NativeMethods.hk_read_sign(buffer, password, start, length));
            return Head(buffer, length);
        }

        // Start 0 writes from the first byte, and a local key then takes the
        // whole area: `data` followed by zeros.
        public void WriteSign(byte[] data, string password, int start)
        {
            byte[] buffer = AreaBuffer(data.Length);
            Array.Copy(data, buffer, data.Length);
            Check("write sign", NativeMethods.hk_write_sign(buffer, password, start, data.Length));
        }

        public byte[] ReadFlash(int start, int length)
        {
            byte[] buffer = AreaBuffer(length);
            Check("read flash", NativeMethods.hk_read_flash(buffer, start, length));
            return Head(buffer, length);
        }

        public void WriteFlash(byte[] data, int start)
        {
            byte[] buffer = AreaBuffer(data.Length);
            Array.Copy(data, buffer, data.Length);
            Check("write flash", NativeMethods.hk_write_flash(buffer, start, data.Length));
        }

        public void WriteBlock(byte[] data, string password, int block, int start)
        {
            Check("block written", NativeMethods.hk_write_block(data, password, block, start, data.Length));
        }

        public byte[] ReadBlock(string password, int block, int start, int length)
        {
            byte[] data = new byte[Math.Max(length, 0)];
            Check("block read", NativeMethods.hk_read_block(data, password, block, start, length));
            return data;
        }

        public void WriteEBlock(byte[] data, string password, int block, int start)
        {
            Check("write eblock", NativeMethods.hk_write_eblock(data, password, block, start, data.Length));
        }

        public byte[] ReadEBlock(string password, int block, int start, int length)
        {
            byte[] data = new byte[Math.Max(length, 0)];
            Check("read eblock", NativeMethods.hk_read_eblock(data, password, block, start, length));
            return data;
        }

        public int ReadWord(string password, int bank, int index)
        {
            int value = 0;
            Check("read word", NativeMethods.hk_read_word(ref value, password, bank, index));
            return value;
        }

        public void WriteWord(int value, string password, int bank, int index)
        {
            Check("write word", NativeMethods.hk_write_word(value, password, bank, index));
        }

        public int DoArithmetic(int value1, int value2, int selector)
        {
            int result = 0;
            Check("arithmetic", NativeMethods.hk_do_arithmetic(ref result, value1, value2, selector));
            return result;
        }

        public int GetCount(string password)
        {
            int count = 0;
            Check("counter", NativeMethods.hk_get_count(ref count, password));
            return count;
        }

        public void SetCount(int count, string password) { Check("set count", NativeMethods.hk_set_count(count, password)); }
        public void IncCount(int amount, string password) { Check("inc count", NativeMethods.hk_inc_count(amount, password)); }
        public void DecCount(int amount, string password) { Check("dec count", NativeMethods.hk_dec_count(amount, password)); }

        public void ChangePassword(string newPassword, string password)
        {
            Check("change password", NativeMethods.hk_change_pwd(newPassword, password));
        }

        public void ChangeWritePassword(string newPassword, string password)
        {
            Check("change write password", NativeMethods.hk_change_wpwd(newPassword, password));
        }
    }
}
