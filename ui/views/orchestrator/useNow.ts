// The current time for views that show a running span: while `ticking`,
// the view is drawn anew every second.
import { useEffect, useState } from 'react';
import { getClock } from '../../base/clock';

export function useNow(ticking: boolean, everyMs = 1000): number {
  const [, setTick] = useState(0);
  useEffect(() => {
    if (!ticking) return;
    const clock = getClock();
    const timer = clock.setInterval(() => setTick((n) => n + 1), everyMs);
    return () => clock.clearInterval(timer);
  }, [ticking, everyMs]);
  return getClock().now();
}
