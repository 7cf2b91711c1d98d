// The layer inspector the template designer and the post editor share.
export { BackgroundInspector, type BackgroundInspectorProps } from "./BackgroundInspector";
export { LayerInspector, type ImageKind, type LayerInspectorProps } from "./LayerInspector";
