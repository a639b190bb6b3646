package vornmarch.demo;

import java.awt.Color;
import java.awt.Font;
import java.awt.Frame;
import java.awt.Graphics;
import java.awt.GraphicsEnvironment;
import java.awt.Insets;
import java.awt.event.KeyAdapter;
import java.awt.event.KeyEvent;
import java.awt.event.MouseAdapter;
import java.awt.event.MouseEvent;
import java.awt.event.WindowAdapter;
import java.awt.event.WindowEvent;
import java.util.TreeSet;
import java.util.concurrent.CountDownLatch;

// The demo pack's game: shows what the launcher handed it (every argument and
// the launch properties), writes to both output streams, opens its window
// (when there is a display) and prints a line for every click and key press
// it receives, then runs until it is stopped or its window is closed.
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

        if (GraphicsEnvironment.isHeadless()) {
            System.out.println("demo-game: no display, no window");
        } else {
            try {
                openWindow();
                System.out.println("demo-game: window shown");
            } catch (Throwable e) {  // a runtime without the desktop module, a display that went away
                System.out.println("demo-game: no window: " + e);
            }
        }
        System.out.println("demo-game: running until stopped");
        System.out.flush();
        new CountDownLatch(1).await();
    }

    private static void openWindow() {
        // A light field with a grid, so whatever lies over the window shows
        // where it is see-through.
        Frame frame = new Frame("Vornmarch Demo Game") {
            @Override
            public void paint(Graphics g) {
                Insets in = getInsets();
                int w = getWidth(), h = getHeight();
                g.setColor(new Color(0x4f, 0x9d, 0x69));
                for (int x = in.left; x < w; x += 40) g.drawLine(x, in.top, x, h);
                for (int y = in.top; y < h; y += 40) g.drawLine(in.left, y, w, y);
                g.setColor(new Color(0x1f, 0x3a, 0x28));
                g.setFont(new Font(Font.SANS_SERIF, Font.BOLD, 28));
                g.drawString("Vornmarch Demo Game", in.left + 40, in.top + 60);
            }
        };
        frame.setBackground(new Color(0xb8, 0xe0, 0xc2));
        frame.setBounds(100, 80, 800, 600);
        frame.addMouseListener(new MouseAdapter() {
            @Override
            public void mousePressed(MouseEvent e) {
                System.out.println("demo-game: click at " + e.getX() + "," + e.getY());
                System.out.flush();
            }
        });
        // A key that reaches the game was taken by no one else on the way.
        frame.addKeyListener(new KeyAdapter() {
            @Override
            public void keyPressed(KeyEvent e) {
                int code = e.getKeyCode();
                if (code == KeyEvent.VK_SHIFT || code == KeyEvent.VK_CONTROL || code == KeyEvent.VK_ALT
                        || code == KeyEvent.VK_META) {
                    return;  // a modifier alone
                }
                System.out.println("demo-game: key " + KeyEvent.getKeyText(e.getKeyCode())
                        + (e.isControlDown() ? " ctrl" : "") + (e.isAltDown() ? " alt" : "")
                        + (e.isShiftDown() ? " shift" : ""));
                System.out.flush();
            }
        });
        // Closing the window ends the game, as a game does.
        frame.addWindowListener(new WindowAdapter() {
            @Override
            public void windowClosing(WindowEvent e) {
                System.out.println("demo-game: window closed, exiting");
                System.out.flush();
                System.exit(0);
            }
        });
        frame.setVisible(true);
    }

    private DemoGame() {}
}
