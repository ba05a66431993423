// Tessaril key access from Java (JNA): log in, read the key's model, ID and
// counter, write a data block and read it back, show what a wrong password
// gives, log out.
//
//   build.cmd run [READ-PASSWORD [WRITE-PASSWORD [LOGIN-TEXT]]]   (Windows)
//   ./build.sh run [READ-PASSWORD [WRITE-PASSWORD [LOGIN-TEXT]]]  (Linux)
//
// (javac takes only files named *.java: the build scripts compile a copy of
// this file named Main.java.)  The default passwords are empty, as on a fresh
// key; an argument given as "" is an empty password too.  Texts go to the
// library as UTF-8.
import com.sun.jna.ptr.IntByReference;
import java.nio.charset.StandardCharsets;

public class Main {
    // The key-access library: "hkremote" (network library: the key sits at a
    // key server) or "hkhybrid" (key server first, else a key on this
    // machine).  HkLibrary.load adds 64 or 32 on Windows.
    static final String LIBRARY = "hkremote";

    static final String LOGIN_TEXT = "sample";
    static final String READ_PASSWORD = ""; // a fresh key's passwords are empty
    static final String WRITE_PASSWORD = "";
    static final String WRONG_PASSWORD = "not-it"; // shows the result of a wrong password

    static final int BLOCK = 2; // data block 2, bytes 1..100
    static final String BLOCK_TEXT = "Tessaril sample";

    // Prints "step: code meaning" for a failed call; true when it succeeded.
    static boolean check(String step, int code) {
        if (code == HkLibrary.HK_OK)
            return true;
        System.out.println(step + ": " + HkLibrary.meaning(code));
        return false;
    }

    // Everything between login and logout; false when a call failed.
    static boolean useKey(HkLibrary hk, String readPw, String writePw) {
        byte[] text = new byte[HkLibrary.HK_MAX_OUTPUT];
        if (!check("model", hk.hk_get_model(text)))
            return false;
        System.out.println("model: " + HkLibrary.text(text));
        text = new byte[HkLibrary.HK_MAX_OUTPUT];
        if (!check("id", hk.hk_get_id(text, readPw)))
            return false;
        System.out.println("id: " + HkLibrary.text(text));
        IntByReference count = new IntByReference();
        if (!check("counter", hk.hk_get_count(count, readPw)))
            return false;
        System.out.println("counter: " + count.getValue());

        byte[] data = BLOCK_TEXT.getBytes(StandardCharsets.UTF_8);
        if (!check("block written", hk.hk_write_block(data, writePw, BLOCK, 1, data.length)))
            return false;
        System.out.println("block written: " + data.length + " bytes");
        byte[] back = new byte[data.length];
        if (!check("block read", hk.hk_read_block(back, readPw, BLOCK, 1, back.length)))
            return false;
        System.out.println("block read: " + new String(back, StandardCharsets.UTF_8));

        int r = hk.hk_get_id(text, WRONG_PASSWORD);
        System.out.println("wrong password: " + (r == HkLibrary.HK_OK ? "1 accepted" : HkLibrary.meaning(r)));
        return r != HkLibrary.HK_OK;
    }

    public static void main(String[] args) {
        String readPw = args.length > 0 ? args[0] : READ_PASSWORD;
        String writePw = args.length > 1 ? args[1] : WRITE_PASSWORD;
        String loginText = args.length > 2 ? args[2] : LOGIN_TEXT;
        HkLibrary hk = HkLibrary.load(LIBRARY);

        // Fails when no key server answers (network library), or when neither
        // a server nor a key on this machine does (hybrid library).
        int login = hk.hk_login(loginText);
        System.out.println("login: " + HkLibrary.meaning(login));
        if (login != HkLibrary.HK_OK)
            System.exit(1);

        boolean ok = useKey(hk, readPw, writePw);
        int logout = hk.hk_logout();
        System.out.println("logout: " + HkLibrary.meaning(logout));
        System.exit(ok && logout == HkLibrary.HK_OK ? 0 : 1);
    }
}
