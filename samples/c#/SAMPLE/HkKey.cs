// A thin layer over NativeMethods: methods return the outputs and throw
// HkException, which carries the result code, when a call does not return 1.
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

        private static StringBuilder TextBuffer()
        {
            return new StringBuilder(NativeMethods.HK_MAX_OUTPUT);
        }

        public void Login(string loginText) { Check("login", NativeMethods.hk_login(loginText)); }
        public void Logout() { Check("logout", NativeMethods.hk_logout()); }

        public string GetModel()
        {
            StringBuilder text = TextBuffer();
            Check("model", NativeMethods.hk_get_model(text));
            return text.ToString();
        }

        public string GetId(string password)
        {
            StringBuilder text = TextBuffer();
            Check("id", NativeMethods.hk_get_id(text, password));
            return text.ToString();
        }

        public int GetCount(string password)
        {
            int count = 0;
            Check("counter", NativeMethods.hk_get_count(ref count, password));
            return count;
        }

        public void WriteBlock(byte[] data, string password, int block, int start)
        {
            Check("block written", NativeMethods.hk_write_block(data, password, block, start, data.Length));
        }

        public byte[] ReadBlock(string password, int block, int start, int length)
        {
            byte[] data = new byte[length];
            Check("block read", NativeMethods.hk_read_block(data, password, block, start, length));
            return data;
        }
    }
}
