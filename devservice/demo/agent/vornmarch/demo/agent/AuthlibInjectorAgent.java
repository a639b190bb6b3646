package vornmarch.demo.agent;

import java.lang.instrument.Instrumentation;

// Stands in for the authentication agent the packs carry: it only tells
// which authentication server address it was given.
public final class AuthlibInjectorAgent {
    public static void premain(String address, Instrumentation instrumentation) {
        System.out.println("authlib-injector (demo): authentication server " + address);
        System.out.flush();
    }

    private AuthlibInjectorAgent() {}
}
