import { useState, type CSSProperties } from "react";

export interface QuietImageProps {
  src: string;
  className?: string;
  style?: CSSProperties;
  testId?: string;
}

// An image that cannot be dragged; when it fails to load, an empty box of
// the same size and look takes its place instead of the webview's
// broken-image icon. Nothing is retried (a new address is tried afresh).
export function QuietImage({ src, className, style, testId }: QuietImageProps) {
  const [failed, setFailed] = useState<string | null>(null);
  if (failed === src) return <span data-testid={testId} data-failed="true" aria-hidden="true" className={className} style={{ display: "block", ...style }} />;
  return <img data-testid={testId} src={src} alt="" draggable={false} className={className} style={style} onError={() => setFailed(src)} />;
}
