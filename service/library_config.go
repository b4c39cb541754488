package main

import (
	"crypto/rand"
	"encoding/hex"
	"errors"
	"flag"
	"fmt"
	"io"
	"os"

	"zelvin/service/corerun"
	"zelvin/service/jsonfast"
	"zelvin/service/translate"
)

// libraryConfigCommand is not offered to users: the benchmarks run the library alone on the very
// configuration this service would give it, to tell the service's own cost from the library's.
const libraryConfigCommand = "library-config"

const libraryConfigUsage = "usage: zelvinService " + libraryConfigCommand + " --service-config=PATH"

// printLibraryConfig writes to out the configuration the library would run for the service's files.
func printLibraryConfig(args []string, out io.Writer) error {
	flags := flag.NewFlagSet(libraryConfigCommand, flag.ContinueOnError)
	flags.SetOutput(io.Discard)
	path := flags.String("service-config", "", "")
	if err := flags.Parse(args); err != nil || *path == "" || flags.NArg() > 0 {
		return errors.New(libraryConfigUsage)
	}
	st, err := readSettings(*path)
	if err != nil {
		return err
	}
	if st.BaseDir != "" {
		// The configuration's relative paths mean the same as when the service runs it.
		if err := os.Chdir(st.BaseDir); err != nil {
			return fmt.Errorf("enter base_dir: %w", err)
		}
	}
	content, err := libraryRunConfiguration(st)
	if err != nil {
		return err
	}
	_, err = out.Write(append(content, '\n'))
	return err
}

// libraryRunConfiguration answers the configuration the service's start builds the library from: the
// translation with the servers the library refuses left out, the log in the core's log file (which
// the library writes without colours, as the service has it), the library's controller on a private
// loopback port. Its secret is a new one, so the print carries nothing of the program's. The core's
// log gets no warnings from it: those are the start's to write.
func libraryRunConfiguration(st corerun.Settings) ([]byte, error) {
	logPath := st.LogPath
	st.LogPath = ""
	p, err := corerun.Prepare(st)
	if err != nil {
		return nil, err
	}
	p.Cancel()
	config := p.Translated().Config
	log := translate.ObjectAt(config, "log")
	if log == nil {
		log = map[string]any{}
		config["log"] = log
	}
	if disabled, _ := log["disabled"].(bool); logPath != "" && !disabled {
		log["output"] = logPath
	}
	experimental := translate.ObjectAt(config, "experimental")
	if experimental == nil {
		experimental = map[string]any{}
		config["experimental"] = experimental
	}
	if p.APIAddress() == "" {
		delete(experimental, "clash_api")
	} else {
		api := translate.ObjectAt(experimental, "clash_api")
		if api == nil {
			api = map[string]any{}
			experimental["clash_api"] = api
		}
		secret := make([]byte, 16)
		if _, err := rand.Read(secret); err != nil {
			return nil, err
		}
		api["external_controller"] = p.APIAddress()
		api["secret"] = hex.EncodeToString(secret)
		delete(api, "external_ui")
	}
	return jsonfast.Encode(nil, config)
}
