// Compares the records the back end writes and reads (their field tables,
// dumped as JSON by the bfx_record_shapes program) with the interfaces of
// web/src/bridge.ts. Types are compared by the TypeScript checker, so
// `number | null` and `null | number` agree while `string` and `ColorLabel`
// do not. A record the back end writes ("written", or "both" ways) must
// match key for key, each type accepted both ways; for a record it only
// reads ("read"), every key the front end sends must be known with a type
// the back end accepts, and every key the back end requires must be sent.
// A record marked `declared` must be in bridge.ts; the others are checked
// once bridge.ts declares them.
// records.test.mjs runs it.
import ts from "typescript";
import { existsSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";

const checkFile = "__records_check__.ts";

// The faults, as sentences; empty when every record agrees.
export function checkRecords(shapes, bridgeText, bridgePath = "bridge.ts") {
  const dir = dirname(resolve(bridgePath));
  const bridgeFile = join(dir, "bridge.ts");
  const checkPath = join(dir, checkFile);
  const bridgeSource = ts.createSourceFile(bridgeFile, bridgeText, ts.ScriptTarget.ES2022, true);
  const exported = new Set();
  const generatedPath = join(dir, "bridge.gen.ts");
  // bridge.ts re-exports the declarations written from the back end's tables.
  const sources = [bridgeSource];
  if (existsSync(generatedPath)) {
    sources.push(ts.createSourceFile(generatedPath, readFileSync(generatedPath, "utf8"), ts.ScriptTarget.ES2022, true));
  }
  for (const statement of sources.flatMap((source) => source.statements)) {
    const named = ts.isInterfaceDeclaration(statement) || ts.isTypeAliasDeclaration(statement);
    const isExported = statement.modifiers?.some((m) => m.kind === ts.SyntaxKind.ExportKeyword);
    if (named && isExported) exported.add(statement.name.text);
  }
  const faults = [];
  const used = new Set(exported);
  const lines = [];
  for (const shape of shapes) {
    if (!exported.has(shape.name)) {
      if (shape.declared) faults.push(`bridge.ts declares no ${shape.name}`);
      continue;
    }
    const members = shape.fields.map((f) => `  ${JSON.stringify(f.key)}: ${f.type};`);
    lines.push(`export type Cpp_${shape.name} = {`, ...members, "};");
  }
  const imports = [...used].join(", ");
  const checkText = `import type { ${imports} } from "./bridge";\n${lines.join("\n")}\n`;
  const files = new Map([
    [bridgeFile, bridgeText],
    [checkPath, checkText],
  ]);
  const program = programOf(dir, files, [checkPath, bridgeFile]);
  const checker = program.getTypeChecker();
  for (const d of ts.getPreEmitDiagnostics(program, program.getSourceFile(checkPath))) {
    faults.push(`a record names a type bridge.ts lacks: ${ts.flattenDiagnosticMessageText(d.messageText, " ")}`);
  }
  const declared = (file, name) => {
    const module = checker.getSymbolAtLocation(program.getSourceFile(file));
    let symbol = module ? checker.getExportsOfModule(module).find((s) => s.name === name) : undefined;
    if (symbol && symbol.flags & ts.SymbolFlags.Alias) symbol = checker.getAliasedSymbol(symbol);
    return symbol ? checker.getDeclaredTypeOfSymbol(symbol) : undefined;
  };
  const propertyType = (property) => {
    // An optional property's declared type, without the `undefined` it adds.
    const declaration = property.valueDeclaration;
    if (declaration && ts.isPropertySignature(declaration) && declaration.type) {
      return checker.getTypeFromTypeNode(declaration.type);
    }
    return checker.getTypeOfSymbol(property);
  };
  for (const shape of shapes) {
    if (!exported.has(shape.name)) continue;
    const front = declared(bridgeFile, shape.name);
    const back = declared(checkPath, `Cpp_${shape.name}`);
    if (!front || !back) continue;
    const keys = new Set(shape.fields.map((f) => f.key));
    const frontProperties = new Map(checker.getPropertiesOfType(front).map((p) => [p.name, p]));
    const onlyRead = shape.direction === "read";
    for (const field of shape.fields) {
      const property = frontProperties.get(field.key);
      if (!property) {
        if (!onlyRead || field.required)
          faults.push(`${shape.name}.${field.key} (${field.type}) is missing in bridge.ts`);
        continue;
      }
      if (property.flags & ts.SymbolFlags.Optional && field.required) {
        faults.push(`${shape.name}.${field.key} is optional in bridge.ts but the back end requires it`);
      }
      const frontType = propertyType(property);
      const backType = propertyType(checker.getPropertyOfType(back, field.key));
      const accepted = checker.isTypeAssignableTo(frontType, backType);
      if (!accepted || (!onlyRead && !checker.isTypeAssignableTo(backType, frontType))) {
        const said = checker.typeToString(frontType);
        faults.push(`${shape.name}.${field.key} is ${field.type} in the back end but ${said} in bridge.ts`);
      }
    }
    for (const name of frontProperties.keys()) {
      if (!keys.has(name)) faults.push(`${shape.name}.${name} is in bridge.ts but the back end has no such key`);
    }
  }
  return faults;
}

// A program over the given texts (by absolute path) and the files on disk.
function programOf(dir, files, roots) {
  const options = {
    strict: true,
    noEmit: true,
    target: ts.ScriptTarget.ES2022,
    module: ts.ModuleKind.ESNext,
    moduleResolution: ts.ModuleResolutionKind.Bundler,
    isolatedModules: true,
    noLib: false,
    types: [],
  };
  const host = ts.createCompilerHost(options);
  const readFile = host.readFile.bind(host);
  const fileExists = host.fileExists.bind(host);
  host.readFile = (name) => files.get(resolve(name)) ?? readFile(name);
  host.fileExists = (name) => files.has(resolve(name)) || fileExists(name);
  const directoryExists = host.directoryExists?.bind(host);
  host.directoryExists = (name) => resolve(name) === dir || (directoryExists ? directoryExists(name) : true);
  const getSourceFile = host.getSourceFile.bind(host);
  host.getSourceFile = (name, version) => {
    const text = files.get(resolve(name));
    return text === undefined ? getSourceFile(name, version) : ts.createSourceFile(name, text, version, true);
  };
  return ts.createProgram(roots, options, host);
}

// Records the back end writes by hand (tagged unions among them) come as
// samples: values its real writers produced, each with the bridge.ts type it
// must be. Each is checked as a fresh literal of that type, so a key the back
// end adds, a key it leaves out and a value of the wrong type are all faults.
export function checkSamples(samples, bridgeText, bridgePath = "bridge.ts") {
  const dir = dirname(resolve(bridgePath));
  const bridgeFile = join(dir, "bridge.ts");
  const checkPath = join(dir, "__samples_check__.ts");
  const types = [...new Set(samples.map((s) => s.type))];
  const lines = [`import type { ${types.join(", ")} } from "./bridge";`];
  samples.forEach((s, i) => lines.push(`export const sample${i}: ${s.type} = ${JSON.stringify(s.value)};`));
  const files = new Map([
    [bridgeFile, bridgeText],
    [checkPath, lines.join("\n") + "\n"],
  ]);
  const program = programOf(dir, files, [checkPath, bridgeFile]);
  const source = program.getSourceFile(checkPath);
  return ts.getPreEmitDiagnostics(program, source).map((d) => {
    const line = d.file && d.start !== undefined ? d.file.getLineAndCharacterOfPosition(d.start).line : 0;
    const sample = samples[line - 1];
    const what = sample ? `${sample.type} sample "${sample.name}"` : "the samples";
    return `${what}: ${ts.flattenDiagnosticMessageText(d.messageText, " ")}`;
  });
}
