package vornmarch.demo;

import java.util.TreeSet;
import java.util.concurrent.CountDownLatch;

// The demo pack's game: shows what the launcher handed it (every argument and
// the launch properties), writes to both output streams, then runs until it
// is stopped.
public final class DemoGame {
    public static void main(String[] args) throws InterruptedException {
        System.out.println("demo-game: started with " + args.length + " arguments");
        for (int i = 0; i < args.length; i++) {
            System.out.println("demo-game: arg[" + i + "]=" + args[i]);
        }
        // The launch properties and the pack's own, in name order.
        TreeSet<String> names = new TreeSet<>();
        for (String name : System.getProperties().stringPropertyNames()) {
            if (name.startsWith("vornmarch.")) names.add(name);
        }
        for (String name : names) {
            System.out.println("demo-game: " + name + "=" + System.getProperty(name));
        }
        System.out.println("demo-game: max memory " + (Runtime.getRuntime().maxMemory() >> 20) + " MiB");
        System.out.flush();

        System.err.println("demo-game: stderr line 1");
        System.err.println("demo-game: stderr line 2");
        System.err.flush();

        System.out.println("demo-game: running until stopped");
        System.out.flush();
        new CountDownLatch(1).await();
    }

    private DemoGame() {}
}
