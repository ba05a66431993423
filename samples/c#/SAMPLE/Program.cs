// Tessaril key access from C#: log in, read the key's model, ID and counter,
// write a data block and read it back, show what a wrong password gives, log
// out.
//
//   SAMPLE.EXE [READ-PASSWORD [WRITE-PASSWORD [LOGIN-TEXT]]]
//
// The default passwords are empty, as on a fresh key; an argument given as ""
// is an empty password too.  Texts go to the library as UTF-8.  The library's
// name is NativeMethods.Library (NativeMethods.cs).
using System;
using System.Text;

namespace Tessaril.Sample
{
    internal static class Program
    {
        private const string LoginText = "sample";
        private const string ReadPassword = ""; // a fresh key's passwords are empty
        private const string WritePassword = "";
        private const string WrongPassword = "not-it"; // shows the result of a wrong password

        private const int Block = 2; // data block 2, bytes 1..100
        private const string BlockText = "Tessaril sample";

        private static int Main(string[] args)
        {
            string readPw = args.Length > 0 ? args[0] : ReadPassword;
            string writePw = args.Length > 1 ? args[1] : WritePassword;
            string loginText = args.Length > 2 ? args[2] : LoginText;
            HkKey key = new HkKey();

            try
            {
                key.Login(loginText);
            }
            catch (HkException e)
            {
                // No key server answered (network library), or neither a
                // server nor a key on this machine (hybrid library).
                Console.WriteLine("login: " + HkKey.Meaning(e.Code));
                return 1;
            }
            Console.WriteLine("login: " + HkKey.Meaning(NativeMethods.HK_OK));

            int status = 0;
            try
            {
                Console.WriteLine("model: " + key.GetModel());
                Console.WriteLine("id: " + key.GetId(readPw));
                Console.WriteLine("counter: " + key.GetCount(readPw));
                byte[] data = Encoding.UTF8.GetBytes(BlockText);
                key.WriteBlock(data, writePw, Block, 1);
                Console.WriteLine("block written: " + data.Length + " bytes");
                byte[] back = key.ReadBlock(readPw, Block, 1, data.Length);
                Console.WriteLine("block read: " + Encoding.UTF8.GetString(back));
                try
                {
                    key.GetId(WrongPassword);
                    Console.WriteLine("wrong password: 1 accepted");
                    status = 1;
                }
                catch (HkException e)
                {
                    Console.WriteLine("wrong password: " + HkKey.Meaning(e.Code));
                }
            }
            catch (HkException e)
            {
                Console.WriteLine(e.Message);
                status = 1;
            }

            try
            {
                key.Logout();
                Console.WriteLine("logout: " + HkKey.Meaning(NativeMethods.HK_OK));
            }
            catch (HkException e)
            {
                Console.WriteLine("logout: " + HkKey.Meaning(e.Code));
                status = 1;
            }
            return status;
        }
    }
}
