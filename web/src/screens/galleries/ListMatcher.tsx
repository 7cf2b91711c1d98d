// A client's typed list of chosen photos (file names, numbers, ranges, as a
// chat message gives them) matched against the project: the photos found
// are selected in the grid, and the names that fit several photos or none
// are listed so the photographer can ask the client. The texts came from a
// client, so they are drawn as text only.
import { useRef, useState } from "preact/hooks";
import { invoke, type ListMatch } from "../../bridge";
import { matchText } from "../../logic/galleries";
import { t } from "../../logic/i18n";
import { FormDialog, useEscapeCloses, useFocusOnShow, useLanguage } from "../../ui";

interface Props {
  projectId: number;
  onFound: (photoIds: number[]) => void;
  onClose: () => void;
}

export function ListMatcher({ projectId, onFound, onClose }: Props) {
  useLanguage();
  useEscapeCloses(onClose);
  const [text, setText] = useState("");
  const [match, setMatch] = useState<ListMatch | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  const area = useRef<HTMLTextAreaElement>(null);
  useFocusOnShow(area);

  const run = async () => {
    if (working || text.trim() === "") return;
    setWorking(true);
    setProblem(null);
    try {
      const found = await invoke("match_client_list", { projectId, text });
      setMatch(found);
      onFound(found.photoIds);
    } catch (error) {
      setMatch(null);
      setProblem(error instanceof Error ? error.message : String(error));
    } finally {
      setWorking(false);
    }
  };

  return (
    <FormDialog
      class="list-matcher"
      id="list-matcher"
      onOutside={onClose}
      onSubmit={() => void run()}
      onKeyDown={(e) => {
        // Ctrl+Enter matches from the text box, where Enter is a new line.
        if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
          e.preventDefault();
          void run();
        }
      }}
    >
      <h2>{t("Match a client's list", "Cocokkan daftar klien")}</h2>
      <p class="muted small">
        {t(
          "Paste the photos the client chose: file names, numbers or ranges such as 1234–1240.",
          "Tempel foto pilihan klien: nama file, nomor, atau rentang seperti 1234–1240.",
        )}
      </p>
      <textarea
        ref={area}
        id="list-text"
        class="field wide list-text"
        value={text}
        onInput={(e) => setText(e.currentTarget.value)}
      />
      {problem && (
        <p class="gallery-problem" role="alert">
          {problem}
        </p>
      )}
      {match && (
        <div class="list-result" id="list-result">
          <p id="list-summary">{matchText(match)}</p>
          {match.ambiguous.length > 0 && (
            <>
              <h3>{t("Fits several photos", "Cocok dengan beberapa foto")}</h3>
              <ul id="list-ambiguous">
                {match.ambiguous.map((entry, i) => (
                  <li key={i}>
                    <strong>{entry.name}</strong>: {entry.files.join(", ")}
                  </li>
                ))}
              </ul>
            </>
          )}
          {match.missing.length > 0 && (
            <>
              <h3>{t("Not found", "Tidak ditemukan")}</h3>
              <ul id="list-missing">
                {match.missing.map((name, i) => (
                  <li key={i}>{name}</li>
                ))}
              </ul>
            </>
          )}
        </div>
      )}
      <div class="dialog-buttons">
        <button type="button" class="button" onClick={onClose}>
          {t("Close", "Tutup")}
        </button>
        <button type="submit" id="list-match" class="button primary" disabled={working || text.trim() === ""}>
          {t("Match and select", "Cocokkan dan pilih")}
        </button>
      </div>
    </FormDialog>
  );
}
