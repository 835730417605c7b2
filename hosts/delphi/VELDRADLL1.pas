{ VELDRADLL1 for Delphi and Free Pascal: the exports' declarations.

  stdcall on 32-bit Windows (on 64-bit targets the platform's one convention
  applies). Texts are PAnsiChar: NUL-terminated bytes of the ANSI code page.
  Every job function returns a buffer that the library allocated: copy it
  (TakeText does), then give it back with VeldraReleaseBuffer; never free it
  with the host's own memory manager.

  The library works in the process's current directory: dll_config_files\
  and log_files\ must be there. }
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
  VeldraVersionMinor = 0;
  VeldraVersionPatch = 0;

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

{ Copies a returned buffer into a string and gives the buffer back. }
function TakeText(buffer: PAnsiChar): AnsiString;

implementation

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
