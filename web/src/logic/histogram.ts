// The tonal histogram as the analysis panel draws it: one step per luma
// bin, shadows on the left, the fullest bin reaching the top.

// An SVG path over a box as wide as there are bins and `height` high.
export function histogramPath(values: readonly number[], height: number): string {
  if (values.length === 0) return "";
  const top = Math.max(1, ...values);
  const y = (v: number) => Math.round((height - (Math.max(0, v) / top) * height) * 10) / 10;
  let d = `M0 ${height}`;
  values.forEach((v, i) => {
    d += `V${y(v)}H${i + 1}`;
  });
  return `${d}V${height}Z`;
}
