{ VELDRADLL1 for Delphi and Free Pascal: the exports' declarations.

  stdcall on 32-bit Windows (on 64-bit targets the platform's one convention
  applies). Texts are PAnsiChar: NUL-terminated bytes of the ANSI code page.
  Every job function returns a buffer that the library allocated: copy it
  (TakeText and TakeAnswer do), then give it back with VeldraReleaseBuffer;
  never free it with the host's own memory manager.

  Texts coming back are decoded by what they are: log names are ASCII
  (TakeText); a scale's answer and the job report are UTF-8 (TakeAnswer,
  Utf8Text); console lines are GBK (ConsoleLine); addresses are the host's
  own bytes (AnsiString).

  The blocking functions work in the process's current directory:
  dll_config_files\ and log_files\ must be there. A job (VeldraCreateJob)
  works in a directory of its own. }
unit VELDRADLL1;

{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}

interface

const
{$IFDEF MSWINDOWS}
  VeldraLibrary = 'VELDRADLL1.dll';
{$ELSE}
  VeldraLibrary = 'VELDRADLL1';
{$ENDIF}
  { The version this unit was written for; the DLL's version resource and
    VELDRADLL1_version.h carry the same numbers. }
  VeldraVersionMajor = 1;
  VeldraVersionMinor = 1;
  VeldraVersionPatch = 0;

  { A scale's phases, as a job's progress callback gives them. }
  VELDRA_PHASE_CONNECTING = 0;
  VELDRA_PHASE_SENDING = 1;
  VELDRA_PHASE_RECEIVING = 2;
  VELDRA_PHASE_DONE = 3;

type
  { A job of the library's; only its functions look inside. }
  PVeldraJob = type Pointer;
  { Callbacks run on the library's threads, several scales at once: return
    quickly, keep no text after returning, and never wait for or release
    their own job (cancelling it is fine). }
  TVeldraJobProgress = procedure(userData: Pointer; scaleAddress: PAnsiChar;
    phase, framesAcknowledged, framesTotal: Integer); stdcall;
  TVeldraJobLine = procedure(userData: Pointer; line: PAnsiChar); stdcall;
  TVeldraJobCompletion = procedure(userData: Pointer; job: PVeldraJob); stdcall;

function SendPluFile(ipListPath, pluFilePath: PAnsiChar): PAnsiChar; stdcall;
  external VeldraLibrary name 'SendPluFile';
function SendPluJsonData(ipListPath, pluFilePath: PAnsiChar): PAnsiChar; stdcall;
  external VeldraLibrary name 'SendPluJsonData';
function SendPreKey(ipListPath, mappingFilePath: PAnsiChar): PAnsiChar; stdcall;
  external VeldraLibrary name 'SendPreKey';
function SendPrintFormat(ipListPath, formatFilePath: PAnsiChar; formatNo: Integer): PAnsiChar;
  stdcall; external VeldraLibrary name 'SendPrintFormat';
function DeletePlu(ipListPath: PAnsiChar; pluNo: Integer): PAnsiChar; stdcall;
  external VeldraLibrary name 'DeletePlu';
function RecycleReport(ipListPath, startDate, endDate: PAnsiChar): PAnsiChar; stdcall;
  external VeldraLibrary name 'RecycleReport';
function GetTransactionInformation(ipListPath, name, startDate, endDate, startTime,
  endTime: PAnsiChar; noFlag: Integer): PAnsiChar; stdcall;
  external VeldraLibrary name 'GetTransactionInformation';
function sum(a, b: Integer): Integer; stdcall; external VeldraLibrary name 'sum';
function sum1(a, b: Integer): Integer; stdcall; external VeldraLibrary name 'sum1';
procedure VeldraReleaseBuffer(buffer: PAnsiChar); stdcall;
  external VeldraLibrary name 'VeldraReleaseBuffer';

{ Jobs on the library's threads (since 1.1.0); docs/hosts.md and the C
  header say what each returns. }
function VeldraGetVersion: PAnsiChar; stdcall; external VeldraLibrary name 'VeldraGetVersion';
function VeldraCreateJob(workDirectory: PAnsiChar): PVeldraJob; stdcall;
  external VeldraLibrary name 'VeldraCreateJob';
function VeldraSetJobProgressCallback(job: PVeldraJob; callback: TVeldraJobProgress;
  userData: Pointer): Integer; stdcall; external VeldraLibrary name 'VeldraSetJobProgressCallback';
function VeldraSetJobLineCallback(job: PVeldraJob; callback: TVeldraJobLine;
  userData: Pointer): Integer; stdcall; external VeldraLibrary name 'VeldraSetJobLineCallback';
function VeldraSetJobCompletionCallback(job: PVeldraJob; callback: TVeldraJobCompletion;
  userData: Pointer): Integer; stdcall;
  external VeldraLibrary name 'VeldraSetJobCompletionCallback';
function VeldraStartSendPluFile(job: PVeldraJob; ipListPath, pluFilePath: PAnsiChar): Integer;
  stdcall; external VeldraLibrary name 'VeldraStartSendPluFile';
function VeldraStartSendPluJsonData(job: PVeldraJob; ipListPath, pluFilePath: PAnsiChar): Integer;
  stdcall; external VeldraLibrary name 'VeldraStartSendPluJsonData';
function VeldraStartSendPreKey(job: PVeldraJob; ipListPath, mappingFilePath: PAnsiChar): Integer;
  stdcall; external VeldraLibrary name 'VeldraStartSendPreKey';
function VeldraStartSendPrintFormat(job: PVeldraJob; ipListPath, formatFilePath: PAnsiChar;
  formatNo: Integer): Integer; stdcall; external VeldraLibrary name 'VeldraStartSendPrintFormat';
function VeldraStartDeletePlu(job: PVeldraJob; ipListPath: PAnsiChar; pluNo: Integer): Integer;
  stdcall; external VeldraLibrary name 'VeldraStartDeletePlu';
function VeldraStartRecycleReport(job: PVeldraJob; ipListPath, startDate,
  endDate: PAnsiChar): Integer; stdcall; external VeldraLibrary name 'VeldraStartRecycleReport';
function VeldraStartGetTransactionInformation(job: PVeldraJob; ipListPath, name, startDate,
  endDate, startTime, endTime: PAnsiChar; noFlag: Integer): Integer; stdcall;
  external VeldraLibrary name 'VeldraStartGetTransactionInformation';
function VeldraWaitJob(job: PVeldraJob; timeoutMs: Integer): Integer; stdcall;
  external VeldraLibrary name 'VeldraWaitJob';
procedure VeldraCancelJob(job: PVeldraJob); stdcall; external VeldraLibrary name 'VeldraCancelJob';
function VeldraGetJobResult(job: PVeldraJob): PAnsiChar; stdcall;
  external VeldraLibrary name 'VeldraGetJobResult';
function VeldraGetJobReport(job: PVeldraJob): PAnsiChar; stdcall;
  external VeldraLibrary name 'VeldraGetJobReport';
procedure VeldraReleaseJob(job: PVeldraJob); stdcall; external VeldraLibrary name 'VeldraReleaseJob';

{ Copies a returned buffer holding ASCII (a log name) into a string and
  gives the buffer back. }
function TakeText(buffer: PAnsiChar): AnsiString;
{ The same for a scale's answer (GetTransactionInformation): UTF-8, decoded. }
function TakeAnswer(buffer: PAnsiChar): UnicodeString;
{ A UTF-8 text the library keeps (a job's report or result), decoded. }
function Utf8Text(text: PAnsiChar): UnicodeString;
{ One of a job's console lines: ASCII with GBK (code page 936) texts. }
function ConsoleLine(line: PAnsiChar): UnicodeString;
{ The value of member key in the flat JSON object text[first..last]: a text
  without its quotes (escapes as they are), or a bare null, number, true or
  false. Enough for the job report's objects; '' when key is absent. }
function ReportMember(const text: UnicodeString; first, last: Integer;
  const key: UnicodeString): UnicodeString;

implementation

function Utf8Text(text: PAnsiChar): UnicodeString;
var
  bytes: RawByteString;
begin
  if text = nil then
    Exit('');
  bytes := text;
  Result := UTF8Decode(bytes);
end;

function TakeAnswer(buffer: PAnsiChar): UnicodeString;
begin
  try
    Result := Utf8Text(buffer);
  finally
    if buffer <> nil then
      VeldraReleaseBuffer(buffer);
  end;
end;

function ConsoleLine(line: PAnsiChar): UnicodeString;
var
  bytes: RawByteString;
begin
  bytes := line;
  SetCodePage(bytes, 936, False);
  Result := UnicodeString(bytes);
end;

function ReportMember(const text: UnicodeString; first, last: Integer;
  const key: UnicodeString): UnicodeString;
var
  pattern: UnicodeString;
  at, stop: Integer;
begin
  Result := '';
  pattern := '"' + key + '": ';
  at := Pos(pattern, Copy(text, first, last - first + 1));
  if at = 0 then
    Exit;
  at := first + at - 1 + Length(pattern);
  if (at <= Length(text)) and (text[at] = '"') then
  begin
    Inc(at);
    stop := at;
    while (stop <= Length(text)) and (text[stop] <> '"') do
      if text[stop] = '\' then Inc(stop, 2) else Inc(stop);
  end
  else
  begin
    stop := at;
    while (stop <= Length(text)) and (text[stop] <> ',') and (text[stop] <> '}') do
      Inc(stop);
  end;
  Result := Copy(text, at, stop - at);
end;

function TakeText(buffer: PAnsiChar): AnsiString;
begin
  if buffer = nil then
    Result := ''
  else
  try
    Result := AnsiString(buffer);
  finally
    VeldraReleaseBuffer(buffer);
  end;
end;

end.
