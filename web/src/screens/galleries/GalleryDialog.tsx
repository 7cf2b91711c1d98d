// Making or changing a client gallery: its name, watermark and heart limit,
// for a new one the photos (the grid's selection or a collection), and what
// it sells: extra photos beyond the package, print sizes with their prices,
// the WhatsApp number orders go to and the payment text. A new gallery
// starts from the studio profile; a changed one keeps each size's id so its
// orders stay with it. The back end checks every rule and its refusal is
// shown in the dialog, which stays open.
import { useEffect, useRef, useState } from "preact/hooks";
import { invoke, type Collection, type ProofGallery } from "../../bridge";
import { editForm, newForm, readForm, type GalleryForm, type PhotoSource } from "../../logic/galleries";
import { count, t } from "../../logic/i18n";
import { FormDialog, Icon, useEscapeCloses, useLanguage } from "../../ui";

interface Props {
  projectId: number;
  gallery: ProofGallery | null; // null: a new gallery
  selection: number[]; // the grid's selected photos
  onDone: (gallery: ProofGallery) => void;
  onClose: () => void;
}

export function GalleryDialog({ projectId, gallery, selection, onDone, onClose }: Props) {
  useLanguage();
  useEscapeCloses(onClose);
  const [form, setForm] = useState<GalleryForm | null>(gallery ? editForm(gallery) : null);
  const [collections, setCollections] = useState<Collection[]>([]);
  const [source, setSource] = useState<PhotoSource>({ kind: "selection" });
  const [problem, setProblem] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const nameField = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (gallery) return;
    invoke("studio_profile").then(
      (profile) => setForm(newForm(profile)),
      (error) => {
        setProblem(error instanceof Error ? error.message : String(error));
        setForm(newForm({ beyondPackage: "limit", extraPrice: 0, prints: [], whatsapp: "", payment: "" }));
      },
    );
    invoke("list_collections", { projectId }).then(setCollections, () => setCollections([]));
  }, []);
  useEffect(() => {
    if (form) nameField.current?.focus();
  }, [form !== null]);

  if (!form) return null;
  const change = (patch: Partial<GalleryForm>) => setForm({ ...form, ...patch });
  const setSize = (index: number, patch: { label?: string; price?: string }) =>
    change({ sizes: form.sizes.map((s, i) => (i === index ? { ...s, ...patch } : s)) });

  const photoIds = async (): Promise<number[]> => {
    if (source.kind === "selection") return selection;
    return invoke("query_photo_ids", {
      projectId,
      query: {
        section: "collection",
        collectionId: source.collectionId,
        sort: "captureTime",
        descending: false,
        filter: {},
      },
    });
  };

  const save = async () => {
    if (saving) return;
    const read = readForm(form);
    if ("error" in read) return setProblem(read.error);
    setSaving(true);
    setProblem(null);
    try {
      const done = gallery
        ? await invoke("update_gallery", { galleryId: gallery.id, settings: read.settings, sales: read.sales })
        : await invoke("create_gallery", {
            projectId,
            settings: read.settings,
            photoIds: await photoIds(),
            sales: read.sales,
          });
      onDone(done);
    } catch (error) {
      setProblem(error instanceof Error ? error.message : String(error));
    } finally {
      setSaving(false);
    }
  };

  const paid = form.beyond === "paid";
  return (
    <FormDialog class="gallery-dialog" id="gallery-dialog" onOutside={onClose} onSubmit={() => void save()}>
      <h2>{gallery ? t("Edit the gallery", "Ubah galeri") : t("New client gallery", "Galeri klien baru")}</h2>
      <label class="gallery-field">
        <span>{t("Name", "Nama")}</span>
        <input
          ref={nameField}
          id="gallery-name"
          class="field wide"
          value={form.name}
          onInput={(e) => change({ name: e.currentTarget.value })}
        />
      </label>
      <label class="gallery-field">
        <span>{t("Watermark", "Watermark")}</span>
        <input
          id="gallery-watermark"
          class="field wide"
          value={form.watermark}
          placeholder={t("None", "Tanpa")}
          onInput={(e) => change({ watermark: e.currentTarget.value })}
        />
      </label>
      <label class="gallery-field">
        <span>{t("Photos in the package (hearts)", "Foto dalam paket (hati)")}</span>
        <input
          id="gallery-limit"
          class="field narrow"
          inputMode="numeric"
          value={form.limit}
          placeholder={t("No limit", "Tanpa batas")}
          onInput={(e) => change({ limit: e.currentTarget.value })}
        />
      </label>
      {!gallery && (
        <label class="gallery-field">
          <span>{t("Photos", "Foto")}</span>
          <select
            id="gallery-source"
            class="field wide"
            value={source.kind === "selection" ? "selection" : String(source.collectionId)}
            onChange={(e) => {
              const v = e.currentTarget.value;
              setSource(v === "selection" ? { kind: "selection" } : { kind: "collection", collectionId: Number(v) });
            }}
          >
            <option value="selection">
              {t("The selected photos", "Foto yang dipilih")} ({count(selection.length, "photo", "photos", "foto")})
            </option>
            {collections.map((c) => (
              <option key={c.id} value={String(c.id)}>
                {c.name} ({count(c.count, "photo", "photos", "foto")})
              </option>
            ))}
          </select>
        </label>
      )}

      <fieldset class="gallery-sales">
        <legend>{t("What the gallery sells", "Yang dijual galeri")}</legend>
        <div class="segmented" role="radiogroup">
          <button
            type="button"
            id="beyond-limit"
            role="radio"
            aria-checked={!paid}
            class={!paid ? "on" : ""}
            onClick={() => change({ beyond: "limit" })}
          >
            {t("Only the package", "Hanya paket")}
          </button>
          <button
            type="button"
            id="beyond-paid"
            role="radio"
            aria-checked={paid}
            class={paid ? "on" : ""}
            onClick={() => change({ beyond: "paid" })}
          >
            {t("Extra photos are paid", "Foto tambahan berbayar")}
          </button>
        </div>
        {paid && (
          <label class="gallery-field">
            <span>{t("Price of an extra photo (Rp)", "Harga foto tambahan (Rp)")}</span>
            <input
              id="gallery-extra-price"
              class="field narrow"
              inputMode="numeric"
              value={form.extraPrice}
              onInput={(e) => change({ extraPrice: e.currentTarget.value })}
            />
          </label>
        )}
        <div class="gallery-sizes" id="gallery-sizes">
          <span class="muted small">{t("Print sizes", "Ukuran cetak")}</span>
          {form.sizes.map((size, i) => (
            <div class="gallery-size" key={i} data-size-id={size.id ?? ""}>
              <input
                class="field size-label"
                aria-label={t("Size", "Ukuran")}
                value={size.label}
                placeholder={t("e.g. 4R", "mis. 4R")}
                onInput={(e) => setSize(i, { label: e.currentTarget.value })}
              />
              <input
                class="field size-price"
                aria-label={t("Price (Rp)", "Harga (Rp)")}
                inputMode="numeric"
                value={size.price}
                placeholder="Rp"
                onInput={(e) => setSize(i, { price: e.currentTarget.value })}
              />
              <button
                type="button"
                class="button ghost tiny"
                title={t("Remove the size", "Hapus ukuran")}
                onClick={() => change({ sizes: form.sizes.filter((_, j) => j !== i) })}
              >
                <Icon name="close" />
              </button>
            </div>
          ))}
          <button
            type="button"
            id="gallery-add-size"
            class="button tiny"
            onClick={() => change({ sizes: [...form.sizes, { id: null, label: "", price: "" }] })}
          >
            <Icon name="plus" /> {t("Add a size", "Tambah ukuran")}
          </button>
        </div>
        <label class="gallery-field">
          <span>{t("WhatsApp number for orders", "Nomor WhatsApp untuk pesanan")}</span>
          <input
            id="gallery-whatsapp"
            class="field wide"
            inputMode="tel"
            value={form.whatsapp}
            placeholder="0812-3456-7890"
            onInput={(e) => change({ whatsapp: e.currentTarget.value })}
          />
        </label>
        <label class="gallery-field">
          <span>{t("How to pay", "Cara membayar")}</span>
          <textarea
            id="gallery-payment"
            class="field wide gallery-payment"
            value={form.payment}
            onInput={(e) => change({ payment: e.currentTarget.value })}
          />
        </label>
      </fieldset>

      {problem && (
        <p class="gallery-problem" id="gallery-problem" role="alert">
          {problem}
        </p>
      )}
      <div class="dialog-buttons">
        <button type="button" class="button" onClick={onClose}>
          {t("Cancel", "Batal")}
        </button>
        <button type="submit" id="gallery-save" class="button primary" disabled={saving}>
          {gallery ? t("Save", "Simpan") : t("Make the gallery", "Buat galeri")}
        </button>
      </div>
    </FormDialog>
  );
}
