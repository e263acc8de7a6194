// Whether a scrolled list is at its bottom, within a slack of a few pixels (fractional
// scroll positions, a last line being laid out).
export const BOTTOM_SLACK_PX = 24;

export function atBottom(scrollTop: number, clientHeight: number, scrollHeight: number, slack = BOTTOM_SLACK_PX): boolean {
  return scrollHeight - (scrollTop + clientHeight) <= slack;
}
